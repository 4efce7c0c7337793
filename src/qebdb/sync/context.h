// A cancellable context: a signal handed down to the tasks of one
// operation, ended by Cancel, by its deadline, or by its parent ending.
#ifndef KIV_QEBDB_SYNC_CONTEXT_H_
#define KIV_QEBDB_SYNC_CONTEXT_H_

#include <chrono>
#include <memory>
#include <optional>

#include "errors/error.h"
#include "qebdb/sync/event.h"

namespace kiv::qebdb::sync {

inline constexpr Sentinel ErrCanceled{"context canceled"};
inline constexpr Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

namespace detail {
struct ContextState;
}

// Copies share one signal.
class Context {
 public:
  // Never ends.
  Context() = default;
  static Context Background() { return Context(); }
  // Ends on Cancel or when the parent ends.
  static Context WithCancel(const Context& parent);
  // Also ends at the deadline (the parent's, when that is earlier).
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
  }

  // Ends this context and its children with ErrCanceled; no effect on a
  // background context or one already ended.
  void Cancel() const;
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once ended.
  Result<void> Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Waits until the context ends (forever for a background context).
  void Wait() const;

  // For Select: the event set when the context ends (none for background).
  const Event* doneEvent() const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_CONTEXT_H_
