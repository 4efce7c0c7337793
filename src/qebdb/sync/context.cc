/*
 * Keeps each cancellable context as a node that owns its parent but is only weakly known to it, so
 * a child keeps its ancestors alive and not the reverse. Ending a node records the reason once,
 * sets its event and passes the same reason down. No timer runs: a passed deadline takes effect
 * when someone checks the context, so Ended can itself end it.
 */
#include "qebdb/sync/context.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace kiv::qebdb::sync {

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::shared_ptr<ContextState> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<const Sentinel*> err{nullptr};
  Event done;
  std::mutex mu;  // guards children
  std::vector<std::weak_ptr<ContextState>> children;

  ~ContextState() {
    // This node's weak pointer has already expired here, so the parent's prune removes it.
    if (parent) parent->PruneChildren();
  }

  void PruneChildren() {
    std::lock_guard<std::mutex> l(mu);
    std::erase_if(children, [](const std::weak_ptr<ContextState>& c) { return c.expired(); });
  }

  void End(const Sentinel& why) {
    const Sentinel* none = nullptr;
    // The first reason wins; later calls stop here.
    if (!err.compare_exchange_strong(none, &why, std::memory_order_acq_rel)) return;
    done.Set();
    std::vector<std::weak_ptr<ContextState>> kids;
    {
      std::lock_guard<std::mutex> l(mu);
      // Taken out so that children end without mu held: dropping the last reference to one runs
      // its destructor, which locks this same mu.
      kids.swap(children);
    }
    for (auto& k : kids) {
      if (auto c = k.lock()) c->End(why);
    }
  }

  bool Ended() {
    if (err.load(std::memory_order_acquire) != nullptr) return true;
    if (deadline && Clock::now() >= *deadline) {
      End(ErrDeadlineExceeded);
      return true;
    }
    return false;
  }
};

}  // namespace detail

namespace {

std::shared_ptr<detail::ContextState> NewChild(const std::shared_ptr<detail::ContextState>& parent,
                                               std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<detail::ContextState>();
  s->deadline = deadline;
  if (!parent) return s;
  s->parent = parent;
  // With a parent due in 5 ms and a child in 1 h, the child takes 5 ms and can expire without the
  // parent being checked.
  if (parent->deadline && (!s->deadline || *parent->deadline < *s->deadline)) s->deadline = parent->deadline;
  bool parentEnded;
  {
    std::lock_guard<std::mutex> l(parent->mu);
    // End sets err before it takes the children, so a child added here is
    // either ended by it or sees err.
    parentEnded = parent->err.load(std::memory_order_acquire) != nullptr;
    if (!parentEnded) parent->children.push_back(s);
  }
  if (parentEnded || parent->Ended()) s->End(*parent->err.load(std::memory_order_acquire));
  return s;
}

}  // namespace

Context Context::WithCancel(const Context& parent) { return Context(NewChild(parent.s_, std::nullopt)); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Context(NewChild(parent.s_, deadline));
}

void Context::Cancel() const {
  if (s_) s_->End(ErrCanceled);
}

bool Context::Done() const { return s_ && s_->Ended(); }

Result<void> Context::Err() const {
  if (!Done()) return {};
  return Fail(*s_->err.load(std::memory_order_acquire));
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

void Context::Wait() const {
  if (!s_) {
    Event never;
    never.Wait();
  }
  for (;;) {
    // Done also turns a passed deadline into an end; WaitUntil timing out does not set the event
    // itself.
    if (Done()) return;
    if (s_->deadline) {
      s_->done.WaitUntil(*s_->deadline);
    } else {
      s_->done.Wait();
    }
  }
}

const Event* Context::doneEvent() const { return s_ ? &s_->done : nullptr; }

}  // namespace kiv::qebdb::sync
