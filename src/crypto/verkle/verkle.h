// Verkle-tree constants.
#ifndef KIV_CRYPTO_VERKLE_VERKLE_H_
#define KIV_CRYPTO_VERKLE_VERKLE_H_

#include <array>
#include <cstdint>

#include "crypto/ipa/bandersnatch/fr/element.h"

namespace kiv::crypto::verkle {

// Filled by Init: Keccak-256 of the empty string, and the scalars 0 and 1.
extern std::array<uint8_t, 32> EmptyCodeHash;
extern ipa::bandersnatch::fr::Element FrZero;
extern ipa::bandersnatch::fr::Element FrOne;

void Init();

}  // namespace kiv::crypto::verkle

#endif  // KIV_CRYPTO_VERKLE_VERKLE_H_
