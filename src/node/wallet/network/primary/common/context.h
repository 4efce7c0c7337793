// Context: the cancellation signal handed from a wallet operation to the
// backend and node calls it makes. The default one is never cancelled.
#ifndef KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_CONTEXT_H_
#define KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_CONTEXT_H_

#include <atomic>
#include <memory>

#include "errors/error.h"

namespace kiv::node::wallet::network::primary::common {

inline constexpr Sentinel ErrCanceled{"context canceled"};

class Context {
 public:
  // Never cancelled, no deadline.
  static Context Background() { return Context(); }
  // A context that Cancel ends; copies share the signal.
  static Context WithCancel() {
    Context c;
    c.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    return c;
  }

  // No effect on a background context.
  void Cancel() const {
    if (cancelled_) cancelled_->store(true, std::memory_order_release);
  }
  bool Done() const { return cancelled_ && cancelled_->load(std::memory_order_acquire); }
  // ErrCanceled once cancelled.
  Result<void> Err() const {
    if (Done()) return Fail(ErrCanceled);
    return {};
  }
  bool IsBackground() const { return cancelled_ == nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace kiv::node::wallet::network::primary::common

#endif  // KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_CONTEXT_H_
