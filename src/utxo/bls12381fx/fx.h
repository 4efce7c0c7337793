// The BLS12-381 feature extension: an output attested by a threshold of
// BLS public keys.
#ifndef KIV_UTXO_BLS12381FX_FX_H_
#define KIV_UTXO_BLS12381FX_FX_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"
#include "utxo/fx_id.h"
#include "utxo/state.h"
#include "utxo/wire/layout.h"

namespace kiv::utxo::bls12381fx {

inline constexpr ids::ID ID = FxIDFromName("bls12381fx");
inline constexpr size_t PublicKeyLen = wire::BLS12381PubKeyLen;
inline constexpr size_t SignatureLen = wire::BLS12381AggSigLen;
inline constexpr size_t AttestedHashLen = wire::BLS12381AttestedHashLen;
inline constexpr size_t VerifyCacheSize = 256;

struct AttestationOutput : State, WireSerializable {
  std::array<uint8_t, AttestedHashLen> AttestedHash{};
  uint32_t Threshold = 0;
  std::vector<std::vector<uint8_t>> PubKeys;  // 48 bytes each

  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*bls12381fx.AttestationOutput"; }
  // Envelope (7, 7); keys of another length than 48 bytes are refused.
  Result<std::vector<uint8_t>> Bytes() const override;
};

Result<AttestationOutput> WrapAttestationOutput(std::span<const uint8_t> b);

}  // namespace kiv::utxo::bls12381fx

#endif  // KIV_UTXO_BLS12381FX_FX_H_
