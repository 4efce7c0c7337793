// UTXOID: a UTXO's identity, the producing transaction and the output's index
// in it. The input ID (SHA-256 of the index as 8 bytes big-endian followed
// by the transaction ID) is computed once and cached; the cache is safe to
// fill from several threads at once.
#ifndef KIV_UTXO_UTXO_ID_H_
#define KIV_UTXO_UTXO_ID_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "ids/id.h"

namespace kiv::utxo {

class UTXOID {
 public:
  UTXOID() = default;
  UTXOID(ids::ID txID, uint32_t outputIndex) : TxID(txID), OutputIndex(outputIndex) {}
  UTXOID(const UTXOID& o);
  UTXOID& operator=(const UTXOID& o);

  ids::ID InputID() const;
  // "<TxID>:<index>".
  std::string String() const;
  // By TxID bytes, then OutputIndex.
  int Compare(const UTXOID& o) const;

  ids::ID TxID;
  uint32_t OutputIndex = 0;
  bool Symbol = false;

 private:
  enum : uint8_t { cacheEmpty = 0, cacheWriting = 1, cacheReady = 2 };
  mutable std::atomic<uint8_t> cacheState_{cacheEmpty};
  mutable ids::ID inputID_;
};

}  // namespace kiv::utxo

#endif  // KIV_UTXO_UTXO_ID_H_
