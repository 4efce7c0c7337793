/*
 * Holds UTXO records in nested maps, source chain then destination chain, ending in a dense list
 * with an index from UTXO ID to list position. Each change must keep the two in step: pos[id] is
 * the slot of that record in list. One lock guards everything, shared for reads and exclusive for
 * changes.
 */
#include "node/wallet/network/primary/common/utxos.h"

#include <mutex>

#include "database/errors.h"

namespace kiv::node::wallet::network::primary::common {

Result<void> utxos::AddUTXO(const Context&, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                            UTXOPtr u) {
  // Refused before the maps are touched, so a failed add leaves no empty entries behind.
  if (!u) return Fail(Error::New("wallet: cannot add an absent UTXO"));
  std::unique_lock lk(lock_);
  // InputID caches the key in the record.
  ids::ID key = u->UTXOID.InputID();
  ByID& m = sourceToDestToUTXOIDToUTXO_[sourceChainID][destinationChainID];
  // The size before the append is the slot a new record will get. For a known ID try_emplace
  // changes nothing and yields the old slot, which is then overwritten.
  auto [it, fresh] = m.pos.try_emplace(key, m.list.size());
  if (fresh) {
    m.list.push_back(std::move(u));
  } else {
    m.list[it->second] = std::move(u);
  }
  return {};
}

Result<UTXOPtr> utxos::GetUTXO(const Context&, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                               const ids::ID& utxoID) const {
  std::shared_lock lk(lock_);
  auto s = sourceToDestToUTXOIDToUTXO_.find(sourceChainID);
  if (s == sourceToDestToUTXOIDToUTXO_.end()) return Fail(database::ErrNotFound);
  auto d = s->second.find(destinationChainID);
  if (d == s->second.end()) return Fail(database::ErrNotFound);
  auto u = d->second.pos.find(utxoID);
  if (u == d->second.pos.end()) return Fail(database::ErrNotFound);
  // The caller gets shared ownership, so the record outlives a later removal. The lock covers the
  // maps, not the record's contents.
  return d->second.list[u->second];
}

Result<void> utxos::RemoveUTXO(const Context&, const ids::ID& sourceChainID, const ids::ID& destinationChainID,
                               const ids::ID& utxoID) {
  std::unique_lock lk(lock_);
  auto s = sourceToDestToUTXOIDToUTXO_.find(sourceChainID);
  if (s == sourceToDestToUTXOIDToUTXO_.end()) return {};
  auto d = s->second.find(destinationChainID);
  if (d == s->second.end()) return {};
  ByID& m = d->second;
  auto it = m.pos.find(utxoID);
  if (it == m.pos.end()) return {};
  // The last record takes the removed one's place.
  const size_t idx = it->second;
  m.pos.erase(it);
  // Removing A from A B C moves C to slot 0 and sets its position to 0, leaving C B. When the
  // removed record is itself last this is skipped, as it would put the erased key back into pos.
  if (idx + 1 != m.list.size()) {
    m.list[idx] = std::move(m.list.back());
    m.pos[m.list[idx]->UTXOID.InputID()] = idx;
  }
  m.list.pop_back();
  if (m.list.empty()) {
    // m refers into the erased entry and must not be used after this.
    s->second.erase(d);
    if (s->second.empty()) sourceToDestToUTXOIDToUTXO_.erase(s);
  }
  return {};
}

Result<std::vector<UTXOPtr>> utxos::UTXOs(const Context&, const ids::ID& sourceChainID,
                                          const ids::ID& destinationChainID) const {
  std::shared_lock lk(lock_);
  auto s = sourceToDestToUTXOIDToUTXO_.find(sourceChainID);
  if (s == sourceToDestToUTXOIDToUTXO_.end()) return std::vector<UTXOPtr>{};
  auto d = s->second.find(destinationChainID);
  if (d == s->second.end()) return std::vector<UTXOPtr>{};
  // The list is copied under the lock, so later changes to the store do not affect the caller's
  // copy.
  return d->second.list;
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
