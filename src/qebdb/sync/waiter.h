// What Select waits with: each waitable source keeps a list of registered
// waiters and fires them, under its own mutex, after any change that may
// make a case ready. Internal to the package.
#ifndef KIV_QEBDB_SYNC_WAITER_H_
#define KIV_QEBDB_SYNC_WAITER_H_

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kiv::qebdb::sync::detail {

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;

  // Called with the firing source's mutex held, so the waiter cannot be
  // unregistered and destroyed before this returns.
  void Fire() {
    {
      std::lock_guard<std::mutex> l(mu);
      fired = true;
    }
    cv.notify_one();
  }
};

class Waitable {
 public:
  void AddWaiter(Waiter* w) const {
    std::lock_guard<std::mutex> l(mu_);
    waiters_.push_back(w);
  }
  void RemoveWaiter(Waiter* w) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = std::find(waiters_.begin(), waiters_.end(), w);
    if (it != waiters_.end()) {
      *it = waiters_.back();
      waiters_.pop_back();
    }
  }

 protected:
  // mu_ is held.
  void NotifyLocked() const {
    for (Waiter* w : waiters_) w->Fire();
  }

  mutable std::mutex mu_;

 private:
  mutable std::vector<Waiter*> waiters_;
};

}  // namespace kiv::qebdb::sync::detail

#endif  // KIV_QEBDB_SYNC_WAITER_H_
