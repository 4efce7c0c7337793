// Waits for the first of several cases: a receive from or a send to a
// queue, a context ending, an event being set. Cases are tried in the order
// given, so an earlier case wins when several are ready.
//
//   std::optional<Mark> m;
//   switch (Select(Recv(markCh, m), Done(closer.Ctx()))) {
//     case 0: ...  // m holds a mark, or is empty when markCh was closed
//     case 1: ...  // the closer signalled
//   }
#ifndef KIV_QEBDB_SYNC_SELECT_H_
#define KIV_QEBDB_SYNC_SELECT_H_

#include <optional>
#include <tuple>
#include <utility>

#include "qebdb/sync/chan.h"
#include "qebdb/sync/context.h"
#include "qebdb/sync/event.h"
#include "qebdb/sync/waiter.h"

namespace kiv::qebdb::sync {

namespace detail {

template <class T>
class RecvCase {
 public:
  RecvCase(Chan<T>& ch, std::optional<T>& out) : ch_(ch), out_(out) {}
  // Ready with a value, or with none when the queue is closed and drained.
  bool Try() {
    out_.reset();
    return ch_.TryRecv(out_) != RecvStatus::kEmpty;
  }
  const Waitable* source() const { return &ch_; }
  std::optional<Clock::time_point> deadline() const { return std::nullopt; }

 private:
  Chan<T>& ch_;
  std::optional<T>& out_;
};

template <class T>
class SendCase {
 public:
  SendCase(Chan<T>& ch, T& v, bool* sent) : ch_(ch), v_(v), sent_(sent) {}
  // Ready when there is room (v is moved in) or the queue is closed (v stays).
  bool Try() {
    const SendStatus s = ch_.TrySendStatus(v_);
    if (s == SendStatus::kFull) return false;
    if (sent_) *sent_ = s == SendStatus::kSent;
    return true;
  }
  const Waitable* source() const { return &ch_; }
  std::optional<Clock::time_point> deadline() const { return std::nullopt; }

 private:
  Chan<T>& ch_;
  T& v_;
  bool* sent_;
};

class DoneCase {
 public:
  explicit DoneCase(const Context& ctx) : ctx_(ctx) {}
  bool Try() { return ctx_.Done(); }
  const Waitable* source() const { return ctx_.doneEvent(); }
  std::optional<Clock::time_point> deadline() const { return ctx_.Deadline(); }

 private:
  const Context& ctx_;
};

class FiredCase {
 public:
  explicit FiredCase(const Event& e) : e_(e) {}
  bool Try() { return e_.IsSet(); }
  const Waitable* source() const { return &e_; }
  std::optional<Clock::time_point> deadline() const { return std::nullopt; }

 private:
  const Event& e_;
};

template <class Tuple, size_t... I>
int TryAll(Tuple& cases, std::index_sequence<I...>) {
  int taken = -1;
  (void)((std::get<I>(cases).Try() && ((taken = static_cast<int>(I)), true)) || ...);
  return taken;
}

inline void Earliest(std::optional<Clock::time_point>& d, std::optional<Clock::time_point> c) {
  if (c && (!d || *c < *d)) d = c;
}

}  // namespace detail

template <class T>
detail::RecvCase<T> Recv(Chan<T>& ch, std::optional<T>& out) {
  return {ch, out};
}
template <class T>
detail::SendCase<T> Send(Chan<T>& ch, T& v, bool* sent = nullptr) {
  return {ch, v, sent};
}
inline detail::DoneCase Done(const Context& ctx) { return detail::DoneCase(ctx); }
inline detail::FiredCase Fired(const Event& e) { return detail::FiredCase(e); }

// The index of the case taken, or -1 when `deadline` passed first.
template <class... Cases>
int SelectUntil(std::optional<Clock::time_point> deadline, Cases... cases) {
  auto all = std::make_tuple(std::move(cases)...);
  constexpr auto idx = std::index_sequence_for<Cases...>{};
  if (int i = detail::TryAll(all, idx); i >= 0) return i;
  std::optional<Clock::time_point> wake = deadline;
  std::apply([&](auto&... c) { (detail::Earliest(wake, c.deadline()), ...); }, all);

  detail::Waiter w;
  std::apply([&](auto&... c) { ((c.source() ? c.source()->AddWaiter(&w) : void()), ...); }, all);
  int taken = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(w.mu);
      w.fired = false;
    }
    taken = detail::TryAll(all, idx);
    if (taken >= 0) break;
    if (deadline && Clock::now() >= *deadline) break;
    std::unique_lock<std::mutex> l(w.mu);
    if (wake) {
      w.cv.wait_until(l, *wake, [&] { return w.fired; });
    } else {
      w.cv.wait(l, [&] { return w.fired; });
    }
  }
  std::apply([&](auto&... c) { ((c.source() ? c.source()->RemoveWaiter(&w) : void()), ...); }, all);
  return taken;
}

template <class... Cases>
int Select(Cases... cases) {
  return SelectUntil(std::nullopt, std::move(cases)...);
}

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_SELECT_H_
