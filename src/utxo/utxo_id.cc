/*
 * Copies, compares and prints UTXO identities and fills their input ID on first use. inputID_ is
 * read only after an acquire load sees cacheReady, which is stored with release once the ID is
 * written. Assigning TxID or OutputIndex directly leaves the cache as it is, so set both before
 * the first InputID call.
 */
#include "utxo/utxo_id.h"

#include <fmt/format.h>

namespace kiv::utxo {

UTXOID::UTXOID(const UTXOID& o) : TxID(o.TxID), OutputIndex(o.OutputIndex), Symbol(o.Symbol) {
  if (o.cacheState_.load(std::memory_order_acquire) == cacheReady) {
    inputID_ = o.inputID_;
    cacheState_.store(cacheReady, std::memory_order_release);
  }
}

UTXOID& UTXOID::operator=(const UTXOID& o) {
  if (this == &o) return *this;
  TxID = o.TxID;
  OutputIndex = o.OutputIndex;
  Symbol = o.Symbol;
  if (o.cacheState_.load(std::memory_order_acquire) == cacheReady) {
    inputID_ = o.inputID_;
    cacheState_.store(cacheReady, std::memory_order_release);
  } else {
    // An ID cached for the old fields must not outlive them.
    cacheState_.store(cacheEmpty, std::memory_order_release);
  }
  return *this;
}

ids::ID UTXOID::InputID() const {
  if (cacheState_.load(std::memory_order_acquire) == cacheReady) return inputID_;
  ids::ID id = TxID.Prefix({static_cast<uint64_t>(OutputIndex)});
  // One thread publishes the cache; the others return their own equal result.
  uint8_t expected = cacheEmpty;
  if (cacheState_.compare_exchange_strong(expected, cacheWriting, std::memory_order_acq_rel)) {
    inputID_ = id;
    cacheState_.store(cacheReady, std::memory_order_release);
  }
  return id;
}

std::string UTXOID::String() const { return fmt::format("{}:{}", TxID.String(), OutputIndex); }

int UTXOID::Compare(const UTXOID& o) const {
  if (int c = TxID.Compare(o.TxID); c != 0) return c;
  // Compared, not subtracted: 0xFFFFFFFF minus 0 would turn negative as an int.
  if (OutputIndex != o.OutputIndex) return OutputIndex < o.OutputIndex ? -1 : 1;
  return 0;
}

}  // namespace kiv::utxo
