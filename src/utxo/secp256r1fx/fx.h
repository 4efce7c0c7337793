// The secp256r1 feature extension: address-owned records of family 5.
#ifndef KIV_UTXO_SECP256R1FX_FX_H_
#define KIV_UTXO_SECP256R1FX_FX_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "utxo/fx_id.h"
#include "utxo/owned_records.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::secp256r1fx {

// Binds the shared address-owned record templates to secp256r1: Family carries the type byte and
// the names for error texts, and the aliases and Wrap functions instantiate the templates with it.
// Record layout and checks live in those templates, so a change there is not confined to this
// family.
inline constexpr ids::ID ID = FxIDFromName("secp256r1fx");
inline constexpr size_t PublicKeyLen = 64;
inline constexpr size_t SignatureLen = 64;
inline constexpr uint64_t CostPerSignature = 1500;
inline constexpr size_t VerifyCacheSize = 256;

struct Family {
  static constexpr wire::TypeKind TypeKind = wire::TypeKind::TypeKindSecp256r1;
  // The leading * in these names is part of the printed text, not a pointer type.
  static constexpr std::string_view OutputOwnersTypeName = "*secp256r1fx.OutputOwners";
  static constexpr std::string_view TransferOutputTypeName = "*secp256r1fx.TransferOutput";
  static constexpr std::string_view MintOutputTypeName = "*secp256r1fx.MintOutput";
};

using OutputOwners = AddrOutputOwners<Family>;
using TransferOutput = AddrTransferOutput<Family>;
using MintOutput = AddrMintOutput<Family>;

// Accept only records of this family (ErrWrongTypeKind otherwise).
inline Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b) { return WrapAddrTransferOutput<Family>(b); }
inline Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b) { return WrapAddrMintOutput<Family>(b); }

}  // namespace kiv::utxo::secp256r1fx

#endif  // include guard
