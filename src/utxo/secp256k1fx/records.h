// The secp256k1 feature extension's records: the owner set, the transfer and
// mint outputs, the transfer input and the credential, with their wire forms
// (family 1) and JSON forms.
#ifndef KIV_UTXO_SECP256K1FX_RECORDS_H_
#define KIV_UTXO_SECP256K1FX_RECORDS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "utxo/fx_id.h"
#include "utxo/state.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::secp256k1fx {

inline constexpr ids::ID ID = FxIDFromName("secp256k1fx");
inline constexpr wire::TypeKind TypeKind = wire::TypeKind::TypeKindSecp256k1;
inline constexpr uint64_t CostPerSignature = 1000;
inline constexpr size_t SignatureLen = 65;

// Chain-alias lookup of a runtime context.
class AliasLookup {
 public:
  virtual ~AliasLookup() = default;
  virtual Result<std::string> PrimaryAlias(const ids::ID& chainID) const = 0;
};

// The chain runtime an owner set may carry for its JSON form.
struct Runtime {
  ids::ID ChainID;
  std::shared_ptr<const AliasLookup> BCLookup;
};

struct OutputOwners : WireSerializable {
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  std::vector<ids::ShortID> Addrs;

  OutputOwners() = default;
  OutputOwners(uint64_t locktime, uint32_t threshold, std::vector<ids::ShortID> addrs)
      : Locktime(locktime), Threshold(threshold), Addrs(std::move(addrs)) {}

  // Envelope (0, 9).
  Result<std::vector<uint8_t>> Bytes() const override;
  // {"addresses":[...],"locktime":N,"threshold":N}
  std::string MarshalJSON() const;
  void InitRuntime(std::shared_ptr<const Runtime> rt) { rt_ = std::move(rt); }

  // The members of the JSON form before "locktime" and "threshold".
  std::string AddressesJSON() const;

 private:
  std::string AddressText(const ids::ShortID& a) const;
  std::shared_ptr<const Runtime> rt_;
};

struct TransferOutput : TransferableOut, WireSerializable {
  uint64_t Amt = 0;
  secp256k1fx::OutputOwners OutputOwners;

  uint64_t Amount() const override { return Amt; }
  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*secp256k1fx.TransferOutput"; }
  // Envelope (1, 1).
  Result<std::vector<uint8_t>> Bytes() const override;
  // {"addresses":[...],"amount":N,"locktime":N,"threshold":N}
  std::string MarshalJSON() const;
};

struct MintOutput : State, WireSerializable {
  secp256k1fx::OutputOwners OutputOwners;

  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*secp256k1fx.MintOutput"; }
  // Envelope (1, 3).
  Result<std::vector<uint8_t>> Bytes() const override;
  std::string MarshalJSON() const { return OutputOwners.MarshalJSON(); }
};

struct Input : Verifiable {
  Input() = default;
  Input(std::vector<uint32_t> sigIndices) : SigIndices(std::move(sigIndices)) {}  // NOLINT: brace forms

  Result<void> Verify() const override { return {}; }

  std::vector<uint32_t> SigIndices;
};

struct TransferInput : TransferableIn, WireSerializable {
  uint64_t Amt = 0;
  secp256k1fx::Input Input;

  uint64_t Amount() const override { return Amt; }
  // CostPerSignature for each signature index.
  Result<uint64_t> Cost() const override;
  Result<void> Verify() const override { return {}; }
  // Envelope (1, 2).
  Result<std::vector<uint8_t>> Bytes() const override;
};

using Signature = std::array<uint8_t, SignatureLen>;

struct Credential : Verifiable, WireSerializable {
  std::vector<Signature> Sigs;

  Result<void> Verify() const override { return {}; }
  // Envelope (1, 6): security level 0, the signatures concatenated, no keys.
  Result<std::vector<uint8_t>> Bytes() const override;
  // {"signatures":["0x<130 hex digits>",...]}
  std::string MarshalJSON() const;
};

// Read a family-1 record (ErrWrongTypeKind for another family).
Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b);
Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b);

}  // namespace kiv::utxo::secp256k1fx

#endif  // KIV_UTXO_SECP256K1FX_RECORDS_H_
