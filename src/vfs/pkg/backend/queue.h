// A bounded queue between one producing task and its consumer: Send waits
// for room, Recv for an element, and Close ends the stream (what is queued
// can still be received).
#ifndef KIV_VFS_PKG_BACKEND_QUEUE_H_
#define KIV_VFS_PKG_BACKEND_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace kiv::vfs::pkg::backend {

template <class T>
class Queue {
 public:
  // A capacity of 0 counts as 1.
  explicit Queue(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Waits while the queue is full. False, with `v` dropped, when the queue
  // is closed or `stop` is requested before there is room.
  bool Send(T v, std::stop_token stop = {}) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait(l, stop, [&] { return closed_ || q_.size() < cap_; })) return false;
    if (closed_) return false;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // Waits for an element; none once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }

  // Idempotent.
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  size_t Capacity() const { return cap_; }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace kiv::vfs::pkg::backend

#endif  // KIV_VFS_PKG_BACKEND_QUEUE_H_
