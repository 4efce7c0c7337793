// A bounded queue that tasks send to and receive from, blocking while it is
// full or empty, and that can be closed: receivers then drain what is left
// and see the end, senders are refused. Select waits on several at once.
#ifndef KIV_QEBDB_SYNC_CHAN_H_
#define KIV_QEBDB_SYNC_CHAN_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "qebdb/sync/waiter.h"

namespace kiv::qebdb::sync {

enum class RecvStatus { kValue, kEmpty, kClosed };
enum class SendStatus { kSent, kFull, kClosed };

template <class T>
class Chan : public detail::Waitable {
 public:
  // Every queue has room for at least one element; 0 counts as 1.
  explicit Chan(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits while the queue is full. False (v dropped) when the queue is or
  // becomes closed.
  bool Send(T v) {
    std::unique_lock<std::mutex> l(mu_);
    while (q_.size() >= cap_ && !closed_) {
      ++sendWaiting_;
      notFull_.wait(l);
      --sendWaiting_;
    }
    if (closed_) return false;
    PushLocked(std::move(v));
    return true;
  }

  // Sends without waiting; v is moved from only on success. False when the
  // queue is full or closed.
  bool TrySend(T& v) {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    PushLocked(std::move(v));
    return true;
  }
  // As TrySend, telling a full queue from a closed one.
  SendStatus TrySendStatus(T& v) {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return SendStatus::kClosed;
    if (q_.size() >= cap_) return SendStatus::kFull;
    PushLocked(std::move(v));
    return SendStatus::kSent;
  }

  // Waits for an element; none once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> l(mu_);
    while (q_.empty() && !closed_) {
      ++recvWaiting_;
      notEmpty_.wait(l);
      --recvWaiting_;
    }
    if (q_.empty()) return std::nullopt;
    return PopLocked();
  }

  // Receives without waiting into out.
  RecvStatus TryRecv(std::optional<T>& out) {
    std::lock_guard<std::mutex> l(mu_);
    if (!q_.empty()) {
      out.emplace(PopLocked());
      return RecvStatus::kValue;
    }
    return closed_ ? RecvStatus::kClosed : RecvStatus::kEmpty;
  }

  // Idempotent. Elements already queued can still be received.
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
    NotifyLocked();
  }

  size_t Len() const {
    std::lock_guard<std::mutex> l(mu_);
    return q_.size();
  }
  size_t Cap() const { return cap_; }
  bool Closed() const {
    std::lock_guard<std::mutex> l(mu_);
    return closed_;
  }

 private:
  void PushLocked(T&& v) {
    q_.push_back(std::move(v));
    if (recvWaiting_ > 0) notEmpty_.notify_one();
    NotifyLocked();
  }
  T PopLocked() {
    T v = std::move(q_.front());
    q_.pop_front();
    if (sendWaiting_ > 0) notFull_.notify_one();
    NotifyLocked();
    return v;
  }

  const size_t cap_;
  std::deque<T> q_;
  bool closed_ = false;
  int sendWaiting_ = 0;
  int recvWaiting_ = 0;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
};

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_CHAN_H_
