// The Ed25519 feature extension: address-owned records of family 4.
#ifndef KIV_UTXO_ED25519FX_FX_H_
#define KIV_UTXO_ED25519FX_FX_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "utxo/fx_id.h"
#include "utxo/owned_records.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::ed25519fx {

// The nine ASCII bytes of the name followed by zeros, computed at compile time.
inline constexpr ids::ID ID = FxIDFromName("ed25519fx");
inline constexpr size_t PublicKeyLen = 32;
// An Ed25519 signature is a 32-byte curve point followed by a 32-byte scalar.
inline constexpr size_t SignatureLen = 64;
inline constexpr uint64_t CostPerSignature = 1000;
inline constexpr size_t VerifyCacheSize = 256;

// Never needs an instance: it is the template argument that gives the shared record code its kind
// and type names. The aliases below are therefore types distinct from those of any other family.
struct Family {
  // The type is qualified with its namespace on both sides because the member has the same name.
  static constexpr wire::TypeKind TypeKind = wire::TypeKind::TypeKindEd25519;
  static constexpr std::string_view OutputOwnersTypeName = "*ed25519fx.OutputOwners";
  static constexpr std::string_view TransferOutputTypeName = "*ed25519fx.TransferOutput";
  static constexpr std::string_view MintOutputTypeName = "*ed25519fx.MintOutput";
};

using OutputOwners = AddrOutputOwners<Family>;
using TransferOutput = AddrTransferOutput<Family>;
using MintOutput = AddrMintOutput<Family>;

// Accept only records of this family (ErrWrongTypeKind otherwise).
inline Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b) { return WrapAddrTransferOutput<Family>(b); }
inline Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b) { return WrapAddrMintOutput<Family>(b); }

}  // namespace kiv::utxo::ed25519fx

#endif  // include guard
