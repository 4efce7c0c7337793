// spinUntil: waits for a condition that is about to come true (a write in
// progress ending) without going to sleep: first spinning, then yielding
// the processor between checks, so that a waiter costs little when the
// machine is busy, and the thread that makes the condition true need not
// wake it with a system call. The caller sleeps when it returns false.
#ifndef KIV_QEBDB_SYNC_SPIN_WAIT_H_
#define KIV_QEBDB_SYNC_SPIN_WAIT_H_

#include <chrono>
#include <thread>

namespace kiv::qebdb::sync {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long a waiter spins, then yields, before it sleeps: about one batch
// of writes, and the time it takes a few batches to pass.
inline constexpr auto spinFor = std::chrono::microseconds(5);
inline constexpr auto yieldFor = std::chrono::microseconds(200);

// True once done() is; false when the time ran out first.
template <class Pred>
bool spinUntil(Pred done) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (int i = 1;; ++i) {
    if (done()) return true;
    cpuRelax();
    if (i % 32 == 0 && clock::now() - start >= spinFor) break;
  }
  for (;;) {
    std::this_thread::yield();
    if (done()) return true;
    if (clock::now() - start >= yieldFor) return false;
  }
}

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_SPIN_WAIT_H_
