/*
 * Sets the group's two shared points in projective form, the second being the identity (0, 1, 1);
 * CurveParams.Base must hold its values before Init runs.
 */
#include "crypto/ipa/banderwagon/element.h"

namespace kiv::crypto::ipa::banderwagon {

Element Generator;
Element Identity;

void Init() {
  const auto& base = bandersnatch::CurveParams.Base;
  Generator = Element{{base.X, base.Y, bandersnatch::fp::One()}};
  Identity = Element{{bandersnatch::fp::Element{}, bandersnatch::fp::One(), bandersnatch::fp::One()}};
}

}  // namespace kiv::crypto::ipa::banderwagon
