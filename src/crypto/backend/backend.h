// Process-wide crypto back-end preference, read from the environment at
// start-up. Nothing consults it yet: the GPU plugin probe runs regardless.
#ifndef KIV_CRYPTO_BACKEND_BACKEND_H_
#define KIV_CRYPTO_BACKEND_BACKEND_H_

#include <cstdint>
#include <string_view>
#include <utility>

namespace kiv::crypto::backend {

enum class Backend : int32_t {
  Auto = 0,
  Vanilla = 1,  // portable implementation
  Native = 2,   // native-code implementation
  GPU = 3,
};

// Why a requested back end was not used.
enum class FallbackReason : int {
  FallbackDisabled = 0,
  FallbackUnsupported = 1,
  FallbackProbeFailed = 2,
  FallbackBackendUnavailable = 3,
  FallbackABIMismatch = 4,
};
inline constexpr int numFallbackReasons = 5;

// Maps a back-end name (case and surrounding blanks ignored) to its kind.
// Unknown names give {Auto, false}.
std::pair<Backend, bool> Parse(std::string_view text);

// False for "", "0", "no", "off", "false" (after trimming, any case); true
// for everything else.
bool parseTruthy(std::string_view text);

Backend Current();
bool GPUDisabled();

// Reads GPU_DISABLE and CRYPTO_BACKEND.
void Init();

}  // namespace kiv::crypto::backend

#endif  // KIV_CRYPTO_BACKEND_BACKEND_H_
