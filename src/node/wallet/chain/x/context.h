// The exchange-chain builder context and the minimal exchange-chain wallet:
// only its builder's context is ever read, so no issuing operation exists.
#ifndef KIV_NODE_WALLET_CHAIN_X_CONTEXT_H_
#define KIV_NODE_WALLET_CHAIN_X_CONTEXT_H_

#include <cstdint>
#include <memory>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "math/set/set.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "sdk/info/client.h"

namespace kiv::node::wallet::chain::x {

namespace common = network::primary::common;

struct Context {
  uint32_t NetworkID = 0;
  // Empty when the node has no exchange chain.
  ids::ID BlockchainID;
  ids::ID UTXOAssetID;
  uint64_t BaseTxFee = 0;
  uint64_t CreateAssetTxFee = 0;
};

// The network ID, then the chain ID of alias "X"; each failure unchanged.
Result<Context> NewContextFromClients(const sdk::info::Client& info, const ids::ID& utxoAssetID, uint64_t baseTxFee,
                                      uint64_t createAssetTxFee);

// The exchange chain's view of the store.
class Backend {
 public:
  Backend(std::shared_ptr<common::ChainUTXOs> utxos, std::shared_ptr<const Context> ctx)
      : utxos_(std::move(utxos)), ctx_(std::move(ctx)) {}
  Result<void> AddUTXO(const common::Context& c, const ids::ID& dest, common::UTXOPtr u) {
    return utxos_->AddUTXO(c, dest, std::move(u));
  }
  Result<common::UTXOPtr> GetUTXO(const common::Context& c, const ids::ID& src, const ids::ID& id) const {
    return utxos_->GetUTXO(c, src, id);
  }
  Result<void> RemoveUTXO(const common::Context& c, const ids::ID& src, const ids::ID& id) {
    return utxos_->RemoveUTXO(c, src, id);
  }
  Result<std::vector<common::UTXOPtr>> UTXOs(const common::Context& c, const ids::ID& src) const {
    return utxos_->UTXOs(c, src);
  }

 private:
  std::shared_ptr<common::ChainUTXOs> utxos_;
  std::shared_ptr<const Context> ctx_;
};

class Builder {
 public:
  Builder(math::set::Set<ids::ShortID> addrs, std::shared_ptr<const Context> ctx, std::shared_ptr<Backend> backend)
      : addrs_(std::move(addrs)), ctx_(std::move(ctx)), backend_(std::move(backend)) {}
  const x::Context& Context() const { return *ctx_; }

 private:
  math::set::Set<ids::ShortID> addrs_;
  std::shared_ptr<const x::Context> ctx_;
  std::shared_ptr<Backend> backend_;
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
