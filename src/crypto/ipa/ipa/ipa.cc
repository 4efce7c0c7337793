#include "crypto/ipa/ipa/ipa.h"

namespace kiv::crypto::ipa::ipa {

bandersnatch::fr::Element maxEvalPointInsideDomain;

void Init() {
  // 255 * R^2 / R: 255 in Montgomery form.
  bandersnatch::fr::_mulGeneric(maxEvalPointInsideDomain, bandersnatch::fr::Element{255, 0, 0, 0},
                                bandersnatch::fr::rSquare);
}

}  // namespace kiv::crypto::ipa::ipa
