// A small concurrent object pool. It starts empty and makes objects with its
// constructor on demand, so a pool costs nothing until it is used; it keeps
// at most `maxIdle` returned objects.
#ifndef KIV_QEB_POOL_H_
#define KIV_QEB_POOL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kiv::qeb {

template <class T>
class Pool {
 public:
  using Factory = std::function<std::unique_ptr<T>()>;

  explicit Pool(Factory make, size_t maxIdle = 64) : make_(std::move(make)), maxIdle_(maxIdle) {}

  std::unique_ptr<T> Get() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<T> v = std::move(idle_.back());
        idle_.pop_back();
        return v;
      }
    }
    return make_();
  }

  void Put(std::unique_ptr<T> v) {
    if (!v) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(v));
  }

  size_t IdleForTesting() {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_.size();
  }

 private:
  Factory make_;
  size_t maxIdle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace kiv::qeb

#endif  // KIV_QEB_POOL_H_
