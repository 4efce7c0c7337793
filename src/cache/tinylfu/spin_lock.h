// SpinLock: a lock for critical sections of a few dozen instructions (a
// table probe and a handle copy), where putting a waiter to sleep costs far
// more than the wait. Waiters spin briefly, then yield, so that a holder that
// lost its processor does not make them burn whole time slices.
#ifndef KIV_CACHE_TINYLFU_SPIN_LOCK_H_
#define KIV_CACHE_TINYLFU_SPIN_LOCK_H_

#include <atomic>
#include <thread>

namespace kiv::cache::tinylfu {

class SpinLock {
 public:
  void lock() {
    int spins = 0;
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < kSpins) {
          Relax();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpins = 128;

  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace kiv::cache::tinylfu

#endif  // KIV_CACHE_TINYLFU_SPIN_LOCK_H_
