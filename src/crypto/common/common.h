// Big-integer constants, lengths and hash-kind numbers of package
// crypto/common, filled at start-up.
#ifndef KIV_CRYPTO_COMMON_COMMON_H_
#define KIV_CRYPTO_COMMON_COMMON_H_

#include <cstddef>

#include <gmpxx.h>

#include "ids/fixed_bytes.h"

namespace kiv::crypto::common {

inline constexpr size_t HashLength = 32;
inline constexpr size_t AddressLength = 20;

inline constexpr int SHA256Hash = 0;
inline constexpr int SHA512Hash = 1;
inline constexpr int SHA3_256Hash = 2;
inline constexpr int SHA3_512Hash = 3;

// The result type of Keccak256Hash; it carries no operations of its own.
class Hash : public ids::FixedBytes<HashLength> {
 public:
  using FixedBytes::FixedBytes;
};

extern mpz_class Big0, Big1, Big2, Big3, Big256, Big257;

void Init();

}  // namespace kiv::crypto::common

#endif  // KIV_CRYPTO_COMMON_COMMON_H_
