#include "node/wallet/network/primary/common/utxos.h"

#include <mutex>

#include "database/errors.h"

namespace kiv::node::wallet::network::primary::common {

Result<void> utxos::AddUTXO(const Context&, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                            UTXOPtr u) {
  if (!u) return Fail(Error::New("wallet: cannot add an absent UTXO"));
  std::unique_lock lk(lock_);
  // InputID caches the key in the record.
  ids::ID key = u->UTXOID.InputID();
  sourceToDestToUTXOIDToUTXO_[sourceChainID][destinationChainID][key] = std::move(u);
  return {};
}

Result<UTXOPtr> utxos::GetUTXO(const Context&, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                               const ids::ID& utxoID) const {
  std::shared_lock lk(lock_);
  auto s = sourceToDestToUTXOIDToUTXO_.find(sourceChainID);
  if (s == sourceToDestToUTXOIDToUTXO_.end()) return Fail(database::ErrNotFound);
  auto d = s->second.find(destinationChainID);
  if (d == s->second.end()) return Fail(database::ErrNotFound);
  auto u = d->second.find(utxoID);
  if (u == d->second.end()) return Fail(database::ErrNotFound);
  return u->second;
}

Result<void> utxos::RemoveUTXO(const Context&, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                               const ids::ID& utxoID) {
  std::unique_lock lk(lock_);
  auto s = sourceToDestToUTXOIDToUTXO_.find(sourceChainID);
  if (s == sourceToDestToUTXOIDToUTXO_.end()) return {};
  auto d = s->second.find(destinationChainID);
  if (d == s->second.end()) return {};
  if (d->second.erase(utxoID) == 0) return {};
  if (d->second.empty()) {
    s->second.erase(d);
    if (s->second.empty()) sourceToDestToUTXOIDToUTXO_.erase(s);
  }
  return {};
}

Result<std::vector<UTXOPtr>> utxos::UTXOs(const Context&, const ids::ID& sourceChainID,
                                          const ids::ID& destinationChainID) const {
  std::shared_lock lk(lock_);
  std::vector<UTXOPtr> out;
  auto s = sourceToDestToUTXOIDToUTXO_.find(sourceChainID);
  if (s == sourceToDestToUTXOIDToUTXO_.end()) return out;
  auto d = s->second.find(destinationChainID);
  if (d == s->second.end()) return out;
  out.reserve(d->second.size());
  for (const auto& [_, u] : d->second) out.push_back(u);
  return out;
}

size_t utxos::sourceCount() const {
  std::shared_lock lk(lock_);
  return sourceToDestToUTXOIDToUTXO_.size();
}

std::shared_ptr<UTXOStore> NewUTXOs() { return std::make_shared<utxos>(); }

std::shared_ptr<ChainUTXOs> NewChainUTXOs(const ids::ID& chainID, std::shared_ptr<UTXOStore> store) {
  return std::make_shared<chainUTXOs>(chainID, std::move(store));
}

}  // namespace kiv::node::wallet::network::primary::common
