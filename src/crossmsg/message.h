// The cross-chain message: its source's identity, a hash-suite name and an
// opaque payload, in a fixed big-endian binary form.
#ifndef KIV_CROSSMSG_MESSAGE_H_
#define KIV_CROSSMSG_MESSAGE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "math/set/set.h"
#include "p2p/p2p.h"

namespace kiv::crossmsg {

inline constexpr uint8_t qebKindMessage = 1;
inline constexpr uint8_t kindEnvelope = 2;
inline constexpr size_t KiB = 1024;
inline constexpr size_t MaxMessageSize = 256 * KiB;
inline constexpr size_t MaxEnvelopeSize = 1024 * KiB;
inline constexpr size_t SignatureLen = 96;  // BLS signature
inline constexpr size_t PublicKeyLen = 48;  // BLS public key
inline constexpr uint8_t TierBLSFast = 0;
inline constexpr uint8_t TierHybridPQCheckpoint = 1;
inline constexpr uint8_t TierStrictVorlith = 2;
inline constexpr uint8_t TierRecovery = 3;
inline constexpr uint8_t LaneClassical = 1;
inline constexpr uint8_t LanePQ = 2;
inline constexpr size_t vorlithFinalityTranscriptLen = 176;
inline constexpr uint64_t SignatureHandlerID = 0x12345678;

// The fixed part of the binary form: everything but the two variable fields.
inline constexpr size_t messageFixedLen = 93;

inline constexpr Sentinel ErrFieldTooLong{"crossmsg: field longer than its 32-bit length can hold"};

struct Message {
  uint32_t NetworkID = 0;
  ids::ID SourceChainID;
  std::array<uint8_t, 32> SourceQuaddleRoot{};
  uint64_t SourceKeyEraID = 0;
  uint64_t SourceGeneration = 0;
  std::string HashSuiteID;
  std::vector<uint8_t> Payload;

  // The binary form. A hash-suite name or payload whose length does not fit
  // its 32-bit length field is refused instead of being written truncated.
  Result<std::vector<uint8_t>> Bytes() const;
  Result<std::vector<uint8_t>> marshalQEB() const;
};

using FinalityEvidenceKind = std::string;

// Filled by Init.
extern kiv::math::set::Set<FinalityEvidenceKind> strictFinalityKinds;

// The peer-to-peer layer's errors under this package's names: the same values.
inline constexpr const kiv::p2p::Error& ErrUnexpected = kiv::p2p::ErrUnexpected;
inline constexpr const kiv::p2p::Error& ErrUnregisteredHandler = kiv::p2p::ErrUnregisteredHandler;
inline constexpr const kiv::p2p::Error& ErrNotValidator = kiv::p2p::ErrNotValidator;
inline constexpr const kiv::p2p::Error& ErrThrottled = kiv::p2p::ErrThrottled;

void Init();

namespace internal {
// The length check of one variable field; `len` is its size in bytes.
Result<void> CheckVarLen(std::string_view field, uint64_t len);
}  // namespace internal

}  // namespace kiv::crossmsg

#endif  // KIV_CROSSMSG_MESSAGE_H_
