// Threshold ML-DSA: parameter sets and the tables made at start-up.
#ifndef KIV_TREMIND_PARAMS_H_
#define KIV_TREMIND_PARAMS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mlwe/ring/mldsa/ring.h"
#include "mlwe/share/field.h"

namespace kiv::tremind {

struct Params {
  int Mode = 0;
  int K = 0;
  int L = 0;
  int Eta = 0;
  int Tau = 0;
  int Omega = 0;
  uint32_t Q = 0;
  int N = 0;
  size_t PublicKeySize = 0;
  size_t PrivateKeySize = 0;
  size_t SignatureSize = 0;
  uint64_t ShamirPrime = 0;
  int MaxRestart = 0;
};

inline constexpr Params ParamsP44{44, 4, 4, 2, 39, 80, 8380417, 256, 1312, 2560, 2420, 8380417, 256};
inline constexpr Params ParamsP65{65, 6, 5, 4, 49, 55, 8380417, 256, 1952, 4032, 3309, 8380417, 256};
inline constexpr Params ParamsP87{87, 8, 7, 2, 60, 75, 8380417, 256, 2592, 4896, 4627, 8380417, 256};

// A participant's record of the shares it has dealt or received.
struct ShareLedger {
  std::map<uint32_t, std::string> shares;
};

// Filled by Init.
extern std::optional<mlwe::ring::mldsa::Ring> tremindRing;
extern std::map<std::string, std::shared_ptr<ShareLedger>> shareLedgerRegistry;
extern std::shared_ptr<mlwe::share::primeField> shamirFieldGF257;

void Init();

}  // namespace kiv::tremind

#endif  // KIV_TREMIND_PARAMS_H_
