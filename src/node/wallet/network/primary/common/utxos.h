// The wallet's in-memory UTXO store, keyed by the chain that produced an
// output (source), the chain that may consume it (destination) and the
// UTXO's ID, and the per-chain view of it. Records are shared, not copied.
#ifndef KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_UTXOS_H_
#define KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_UTXOS_H_

#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "node/wallet/network/primary/common/context.h"
#include "utxo/utxo.h"

namespace kiv::node::wallet::network::primary::common {

using UTXOPtr = std::shared_ptr<utxo::UTXO>;

// The store. (Named UTXOs where the name is free; in C++ a class cannot have a
// method of its own name.) Every operation takes a context first, which the
// store ignores.
class UTXOStore {
 public:
  virtual ~UTXOStore() = default;
  virtual Result<void> AddUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                               UTXOPtr u) = 0;
  // database::ErrNotFound when the source, destination or UTXO is absent.
  virtual Result<UTXOPtr> GetUTXO(const Context& ctx, const ids::ID& sourceChainID,
                                  const ids::ID& destinationChainID, const ids::ID& utxoID) const = 0;
  // Removing an absent UTXO is not an error.
  virtual Result<void> RemoveUTXO(const Context& ctx, const ids::ID& sourceChainID,
                                  const ids::ID& destinationChainID, const ids::ID& utxoID) = 0;
  // In no particular order.
  virtual Result<std::vector<UTXOPtr>> UTXOs(const Context& ctx, const ids::ID& sourceChainID,
                                             const ids::ID& destinationChainID) const = 0;
};

// What one chain may consume, and what it produced for other chains.
class ChainUTXOs {
 public:
  virtual ~ChainUTXOs() = default;
  // Filed under (this chain, destination).
  virtual Result<void> AddUTXO(const Context& ctx, const ids::ID& destinationChainID, UTXOPtr u) = 0;
  // The rest look under (source, this chain).
  virtual Result<UTXOPtr> GetUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& utxoID) const = 0;
  virtual Result<void> RemoveUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& utxoID) = 0;
  virtual Result<std::vector<UTXOPtr>> UTXOs(const Context& ctx, const ids::ID& sourceChainID) const = 0;
};

class utxos final : public UTXOStore {
 public:
  Result<void> AddUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                       UTXOPtr u) override;
  Result<UTXOPtr> GetUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                          const ids::ID& utxoID) const override;
  Result<void> RemoveUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                          const ids::ID& utxoID) override;
  Result<std::vector<UTXOPtr>> UTXOs(const Context& ctx, const ids::ID& sourceChainID,
                                     const ids::ID& destinationChainID) const override;

  // Number of source chains held; no inner map is ever left empty.
  size_t sourceCount() const;

 private:
  // The records of one (source, destination) pair, kept contiguous so that
  // listing a large store reads one array instead of chasing map nodes.
  struct ByID {
    std::vector<UTXOPtr> list;
    std::unordered_map<ids::ID, size_t> pos;
  };
  using ByDest = std::unordered_map<ids::ID, ByID>;

  mutable std::shared_mutex lock_;
  std::unordered_map<ids::ID, ByDest> sourceToDestToUTXOIDToUTXO_;
};

class chainUTXOs final : public ChainUTXOs {
 public:
  chainUTXOs(const ids::ID& chainID, std::shared_ptr<common::UTXOStore> store)
      : utxos_(std::move(store)), chainID_(chainID) {}

  Result<void> AddUTXO(const Context& ctx, const ids::ID& destinationChainID, UTXOPtr u) override {
    return utxos_->AddUTXO(ctx, chainID_, destinationChainID, std::move(u));
  }
  Result<UTXOPtr> GetUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& utxoID) const override {
    return utxos_->GetUTXO(ctx, sourceChainID, chainID_, utxoID);
  }
  Result<void> RemoveUTXO(const Context& ctx, const ids::ID& sourceChainID, const ids::ID& utxoID) override {
    return utxos_->RemoveUTXO(ctx, sourceChainID, chainID_, utxoID);
  }
  Result<std::vector<UTXOPtr>> UTXOs(const Context& ctx, const ids::ID& sourceChainID) const override {
    return utxos_->UTXOs(ctx, sourceChainID, chainID_);
  }

 private:
  std::shared_ptr<common::UTXOStore> utxos_;
  ids::ID chainID_;
};

std::shared_ptr<UTXOStore> NewUTXOs();
std::shared_ptr<ChainUTXOs> NewChainUTXOs(const ids::ID& chainID, std::shared_ptr<UTXOStore> store);

}  // namespace kiv::node::wallet::network::primary::common

#endif  // KIV_NODE_WALLET_NETWORK_PRIMARY_COMMON_UTXOS_H_
