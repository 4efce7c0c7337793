// The SLH-DSA feature extension: records owned by SLH-DSA public keys of a
// chosen security level.
#ifndef KIV_UTXO_SLHDSAFX_FX_H_
#define KIV_UTXO_SLHDSAFX_FX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utxo/fx_id.h"
#include "utxo/pq_records.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::slhdsafx {

// Binds the shared post-quantum record templates to SLH-DSA. Family hands them the type byte, the
// error-text names and the level lookups. Those lookups read Levels, indexed by the SecurityLevel
// value, and check the range first because the enum can hold any uint8_t.
inline constexpr ids::ID ID = FxIDFromName("slhdsafx");
inline constexpr uint64_t CostPerSignature = 22000;
inline constexpr size_t VerifyCacheSize = 256;

enum class SecurityLevel : uint8_t { SecLevelSLH128f = 0, SecLevelSLH192f = 1, SecLevelSLH256f = 2 };

inline constexpr Sentinel ErrUnknownSecurityLevel{"slhdsafx: wire envelope carries unrecognized SecurityLevel"};

struct LevelInfo {
  std::string_view name;
  size_t publicKeyLen;
  size_t signatureLen;
};

// The order must follow the enumerator values: SecLevelSLH192f is 1, so it selects the 48-byte key
// and 35664-byte signature. A further level also needs the literal bound 3 raised in String and
// strideForLevel.
inline constexpr LevelInfo Levels[3] = {{"SLH-DSA-SHA2-128f", 32, 17088}, {"SLH-DSA-SHA2-192f", 48, 35664}, {"SLH-DSA-SHA2-256f", 64, 49856}};

// The level's name, "unknown" for any other level.
constexpr std::string_view String(SecurityLevel l) {
  auto i = static_cast<uint8_t>(l);
  return i < 3 ? Levels[i].name : std::string_view("unknown");
}

// The level's public-key length, the wire stride; "%w: %d" for another level.
Result<size_t> strideForLevel(SecurityLevel l);

struct Family {
  using SecurityLevel = slhdsafx::SecurityLevel;
  static constexpr wire::TypeKind TypeKind = wire::TypeKind::TypeKindSLHDSA;
  static constexpr std::string_view OutputOwnersTypeName = "*slhdsafx.OutputOwners";
  static constexpr std::string_view TransferOutputTypeName = "*slhdsafx.TransferOutput";
  static constexpr std::string_view MintOutputTypeName = "*slhdsafx.MintOutput";
  static Result<size_t> strideForLevel(SecurityLevel l) { return slhdsafx::strideForLevel(l); }
  // Drops the error for callers that want a plain number: level 1 gives 48 and level 3 gives 0, so
  // 0 has to be read as "no known stride".
  static size_t StrideOrZero(SecurityLevel l) {
    auto s = slhdsafx::strideForLevel(l);
    return s ? *s : 0;
  }
  static std::string_view LevelName(SecurityLevel l) { return String(l); }
};

using OutputOwners = PQOutputOwners<Family>;
using TransferOutput = PQTransferOutput<Family>;
using MintOutput = PQMintOutput<Family>;

inline Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b) { return WrapPQTransferOutput<Family>(b); }
inline Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b) { return WrapPQMintOutput<Family>(b); }

}  // namespace kiv::utxo::slhdsafx

#endif  // KIV_UTXO_SLHDSAFX_FX_H_
