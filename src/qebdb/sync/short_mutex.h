// shortMutex: a mutex for critical sections of a few dozen instructions
// taken by many threads at once (timestamps, watermarks, the write queue).
// A thread that finds it held spins a little before it sleeps, since being
// woken costs far more than the wait; a holder that lost its processor
// still lets the waiters sleep instead of burning their time slices.
#ifndef KIV_QEBDB_SYNC_SHORT_MUTEX_H_
#define KIV_QEBDB_SYNC_SHORT_MUTEX_H_

#include <pthread.h>

namespace kiv::qebdb::sync {

class shortMutex {
 public:
  shortMutex() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~shortMutex() { pthread_mutex_destroy(&m_); }
  shortMutex(const shortMutex&) = delete;
  shortMutex& operator=(const shortMutex&) = delete;

  void lock() { pthread_mutex_lock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_SHORT_MUTEX_H_
