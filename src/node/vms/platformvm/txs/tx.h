// A signed platform-chain transaction: the unsigned message followed, when
// there are credentials, by a second QEB message carrying them. The ID is the
// SHA-256 of all the signed bytes, trailing bytes after the credentials
// message included.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_TX_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_TX_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "math/set/set.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"
#include "utxo/state.h"
#include "utxo/utxo.h"

namespace kiv::node::vms::platformvm::txs {

// A credentials message claiming more signatures than it holds.
inline constexpr Sentinel ErrTooManySignatures{"credentials claim more signatures than the message holds"};

class Tx {
 public:
  std::shared_ptr<UnsignedTx> Unsigned;
  // Only secp256k1 Credential values can be written.
  std::vector<std::shared_ptr<utxo::Verifiable>> Creds;
  ids::ID TxID;

  // Builds the signed bytes from Unsigned and Creds and sets TxID. May be
  // called again after the credentials change.
  Result<void> Initialize();

  const ids::ID& ID() const { return TxID; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  // The envelope's outputs as UTXOs of this transaction, indices from 0.
  std::vector<utxo::UTXO> UTXOs() const;
  math::set::Set<ids::ID> InputIDs() const;

 private:
  friend Result<Tx> Parse(Storage signedBytes);
  Storage storage_;
  std::span<const uint8_t> bytes_;
};

// Parses signed bytes, sharing them: the unsigned message is read in place.
Result<Tx> Parse(Storage signedBytes);
// As above over a copy of the bytes the caller keeps.
Result<Tx> Parse(std::span<const uint8_t> signedBytes);

// The kind record of an unsigned message that lies in `storage`. Records
// whose pool runs overlap so far that reading them would copy more than the
// message holds fail with ErrOverlappingRuns, naming the first such record.
Result<std::shared_ptr<UnsignedTx>> parseUnsigned(Storage storage, std::span<const uint8_t> bytes);

// The transport form: "0x", the hex of the signed bytes and their 4-byte
// checksum.
Result<std::string> EncodeHex(const Tx& tx);
Result<Tx> ParseHex(std::string_view text);

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_TX_H_
