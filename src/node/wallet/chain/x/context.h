// The exchange-chain wallet: its context from the node, its backend over the
// store and the minimal wallet. Only its builder's context is ever read, so
// no issuing operation exists.
#ifndef KIV_NODE_WALLET_CHAIN_X_CONTEXT_H_
#define KIV_NODE_WALLET_CHAIN_X_CONTEXT_H_

#include <cstdint>
#include <memory>

#include "errors/error.h"
#include "ids/id.h"
#include "node/wallet/chain/x/builder/builder.h"
#include "node/wallet/chain/x/builder/context.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "sdk/info/client.h"

namespace kiv::node::wallet::chain::x {

namespace common = network::primary::common;

using Context = builder::Context;
using Builder = builder::Builder;

// The network ID, then the chain ID of alias "X"; each failure unchanged.
Result<Context> NewContextFromClients(const sdk::info::Client& info, const ids::ID& utxoAssetID, uint64_t baseTxFee,
                                      uint64_t createAssetTxFee);

// The exchange chain's view of the store.
class Backend final : public builder::Backend {
 public:
  Backend(std::shared_ptr<common::ChainUTXOs> utxos, std::shared_ptr<const Context> ctx)
      : utxos_(std::move(utxos)), ctx_(std::move(ctx)) {}
  Result<void> AddUTXO(const common::Context& c, const ids::ID& dest, common::UTXOPtr u) {
    return utxos_->AddUTXO(c, dest, std::move(u));
  }
  Result<common::UTXOPtr> GetUTXO(const common::Context& c, const ids::ID& src, const ids::ID& id) const override {
    return utxos_->GetUTXO(c, src, id);
  }
  Result<void> RemoveUTXO(const common::Context& c, const ids::ID& src, const ids::ID& id) {
    return utxos_->RemoveUTXO(c, src, id);
  }
  Result<std::vector<common::UTXOPtr>> UTXOs(const common::Context& c, const ids::ID& src) const override {
    return utxos_->UTXOs(c, src);
  }

 private:
  std::shared_ptr<common::ChainUTXOs> utxos_;
  std::shared_ptr<const Context> ctx_;
};

class Wallet {
 public:
  Wallet(std::shared_ptr<x::Builder> b, std::shared_ptr<x::Backend> backend)
      : builder_(std::move(b)), backend_(std::move(backend)) {}
  std::shared_ptr<x::Builder> Builder() const { return builder_; }

 private:
  std::shared_ptr<x::Builder> builder_;
  std::shared_ptr<x::Backend> backend_;
};

}  // namespace kiv::node::wallet::chain::x

#endif  // KIV_NODE_WALLET_CHAIN_X_CONTEXT_H_
