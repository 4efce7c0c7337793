// The ML-DSA feature extension: records owned by ML-DSA public keys of a
// chosen security level.
#ifndef KIV_UTXO_MLDSAFX_FX_H_
#define KIV_UTXO_MLDSAFX_FX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utxo/fx_id.h"
#include "utxo/pq_records.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::mldsafx {

// The feature-extension ID is derived at compile time from the family name, so changing the string
// changes the ID.
inline constexpr ids::ID ID = FxIDFromName("mldsafx");
inline constexpr uint64_t CostPerSignature = 6000;
inline constexpr size_t VerifyCacheSize = 256;

enum class SecurityLevel : uint8_t { SecLevelMLDSA44 = 0, SecLevelMLDSA65 = 1, SecLevelMLDSA87 = 2 };

// strideForLevel adds the level number to this text, so level 200 ends in ": 200" and still
// matches through Is.
inline constexpr Sentinel ErrUnknownSecurityLevel{"mldsafx: wire envelope carries unrecognized SecurityLevel"};

struct LevelInfo {
  std::string_view name;
  size_t publicKeyLen;
  size_t signatureLen;
};

// Indexed by the numeric value of SecurityLevel, so the rows must stay in enumerator order: value
// 1 gives ML-DSA-65 with 1952-byte keys and 3309-byte signatures.
inline constexpr LevelInfo Levels[3] = {{"ML-DSA-44", 1312, 2420}, {"ML-DSA-65", 1952, 3309}, {"ML-DSA-87", 2592, 4627}};

// The level's name, "unknown" for any other level.
constexpr std::string_view String(SecurityLevel l) {
  auto i = static_cast<uint8_t>(l);
  // The bound comes before the lookup because the enum may hold any byte read from the wire; a
  // fourth level needs this 3 raised with the table.
  return i < 3 ? Levels[i].name : std::string_view("unknown");
}

// The level's public-key length, the wire stride; "%w: %d" for another level.
Result<size_t> strideForLevel(SecurityLevel l);

// Compile-time traits that the PQ record templates take for their family number, printed names and
// level table; it holds no state and is not instantiated here.
struct Family {
  using SecurityLevel = mldsafx::SecurityLevel;
  static constexpr wire::TypeKind TypeKind = wire::TypeKind::TypeKindMLDSA;
  static constexpr std::string_view OutputOwnersTypeName = "*mldsafx.OutputOwners";
  static constexpr std::string_view TransferOutputTypeName = "*mldsafx.TransferOutput";
  static constexpr std::string_view MintOutputTypeName = "*mldsafx.MintOutput";
  // The namespace qualifier is needed: an unqualified call would find this member and recurse.
  static Result<size_t> strideForLevel(SecurityLevel l) { return mldsafx::strideForLevel(l); }
  // Turns an unknown level into stride 0 for the record writers, which pass a plain number on.
  // Level 7 gives 0, and a record with keys is then refused by the wire writer.
  static size_t StrideOrZero(SecurityLevel l) {
    auto s = mldsafx::strideForLevel(l);
    return s ? *s : 0;
  }
  static std::string_view LevelName(SecurityLevel l) { return String(l); }
};

using OutputOwners = PQOutputOwners<Family>;
using TransferOutput = PQTransferOutput<Family>;
using MintOutput = PQMintOutput<Family>;

// Instantiates the shared two-pass reader, which finds the level first and then cuts the key list
// with that level's length.
inline Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b) { return WrapPQTransferOutput<Family>(b); }
inline Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b) { return WrapPQMintOutput<Family>(b); }

}  // namespace kiv::utxo::mldsafx

#endif  // KIV_UTXO_MLDSAFX_FX_H_
