// SLH-DSA (FIPS 205) quorum signatures: the three SHAKE parameter sets the
// quorum scheme uses, and verification with a context string.
#ifndef KIV_BRONTEL_BRONTEL_H_
#define KIV_BRONTEL_BRONTEL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::brontel {

enum Mode : uint8_t { ModeUnspecified = 0, ModeM192s = 1, ModeM192f = 2, ModeM256s = 3 };

// The FIPS 205 parameter sets behind the modes.
enum class ParamSetID : uint8_t { SLHDSASHAKE192s, SLHDSASHAKE192f, SLHDSASHAKE256s };
std::string_view String(ParamSetID id);  // e.g. "SLH-DSA-SHAKE-192s"

struct Params {
  brontel::Mode Mode = ModeUnspecified;
  int N = 0;  // hash output length in bytes
  int PublicKeySize = 0;
  int PrivateKeySize = 0;
  int SignatureSize = 0;
  int SeedSize = 0;
  ParamSetID ID = ParamSetID::SLHDSASHAKE192s;

  friend bool operator==(const Params&, const Params&) = default;
};

inline constexpr Params ParamsM192s{ModeM192s, 24, 48, 96, 16224, 96, ParamSetID::SLHDSASHAKE192s};
inline constexpr Params ParamsM192f{ModeM192f, 24, 48, 96, 35664, 96, ParamSetID::SLHDSASHAKE192f};
inline constexpr Params ParamsM256s{ModeM256s, 32, 64, 128, 29792, 128, ParamSetID::SLHDSASHAKE256s};

struct PublicKey {
  brontel::Mode Mode = ModeUnspecified;
  std::vector<uint8_t> Bytes;
};

struct Signature {
  brontel::Mode Mode = ModeUnspecified;
  std::vector<uint8_t> Bytes;
};

inline constexpr Sentinel ErrNilParams{"brontel: nil params"};
inline constexpr Sentinel ErrUnknownMode{"brontel: unknown mode"};
inline constexpr Sentinel ErrParamsTampered{"brontel: params do not match canonical set"};
inline constexpr Sentinel ErrNilPublicKey{"brontel: nil public key"};
inline constexpr Sentinel ErrNilSignature{"brontel: nil signature"};
inline constexpr Sentinel ErrModeMismatch{"brontel: mode mismatch"};
inline constexpr Sentinel ErrPublicKeyWrongSize{"brontel: public-key wrong size"};
inline constexpr Sentinel ErrSignatureWrongSize{"brontel: signature wrong size"};
inline constexpr Sentinel ErrCtxTooLong{"brontel: context string longer than 255 bytes"};
inline constexpr Sentinel ErrInvalidSignature{"brontel: signature verification failed"};

// Nothing when `sig` is a valid signature of `message` with `context` under
// `pk`; otherwise the first failed check's error. Null pointers stand for
// absent values.
Result<void> VerifyCtx(const Params* params, const PublicKey* pk, std::span<const uint8_t> message,
                       std::span<const uint8_t> context, const Signature* sig);

// SLH-DSA.Verify (pure form) for a parameter set. False for any malformed
// input.
bool slhVerify(ParamSetID id, std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
               std::span<const uint8_t> context, std::span<const uint8_t> signature);

}  // namespace kiv::brontel

#endif  // KIV_BRONTEL_BRONTEL_H_
