// Inner-product argument over Banderwagon.
#ifndef KIV_CRYPTO_IPA_IPA_IPA_H_
#define KIV_CRYPTO_IPA_IPA_IPA_H_

#include "crypto/ipa/bandersnatch/fr/element.h"

namespace kiv::crypto::ipa::ipa {

// Evaluation points 0..255 lie inside the domain; filled by Init with 255.
extern bandersnatch::fr::Element maxEvalPointInsideDomain;

void Init();

}  // namespace kiv::crypto::ipa::ipa

#endif  // KIV_CRYPTO_IPA_IPA_IPA_H_
