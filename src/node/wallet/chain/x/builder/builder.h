// The exchange-chain builder: its address set, context and backend. Only its
// context is ever read, so it has no building operation.
#ifndef KIV_NODE_WALLET_CHAIN_X_BUILDER_BUILDER_H_
#define KIV_NODE_WALLET_CHAIN_X_BUILDER_BUILDER_H_

#include <memory>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "math/set/set.h"
#include "node/wallet/chain/x/builder/context.h"
#include "node/wallet/network/primary/common/utxos.h"

namespace kiv::node::wallet::chain::x::builder {

namespace common = network::primary::common;

// What a builder reads of the wallet: the UTXOs it may spend.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<common::UTXOPtr> GetUTXO(const common::Context& c, const ids::ID& src, const ids::ID& id) const = 0;
  virtual Result<std::vector<common::UTXOPtr>> UTXOs(const common::Context& c, const ids::ID& src) const = 0;
};

class Builder {
 public:
  Builder(math::set::Set<ids::ShortID> addrs, std::shared_ptr<const builder::Context> ctx,
          std::shared_ptr<Backend> backend)
      : addrs_(std::move(addrs)), ctx_(std::move(ctx)), backend_(std::move(backend)) {}
  const builder::Context& Context() const { return *ctx_; }

 private:
  math::set::Set<ids::ShortID> addrs_;
  std::shared_ptr<const builder::Context> ctx_;
  std::shared_ptr<Backend> backend_;
};

}  // namespace kiv::node::wallet::chain::x::builder

#endif  // KIV_NODE_WALLET_CHAIN_X_BUILDER_BUILDER_H_
