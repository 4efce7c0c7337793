// Banderwagon: the prime-order quotient group of Bandersnatch.
#ifndef KIV_CRYPTO_IPA_BANDERWAGON_ELEMENT_H_
#define KIV_CRYPTO_IPA_BANDERWAGON_ELEMENT_H_

#include "crypto/ipa/bandersnatch/curve.h"

namespace kiv::crypto::ipa::banderwagon {

struct Element {
  bandersnatch::PointProj inner;
};

// Filled by Init: the curve's base point with Z = 1, and the identity.
extern Element Generator;
extern Element Identity;

void Init();

}  // namespace kiv::crypto::ipa::banderwagon

#endif  // KIV_CRYPTO_IPA_BANDERWAGON_ELEMENT_H_
