// The Bandersnatch twisted Edwards curve a*x^2 + y^2 = 1 + d*x^2*y^2 over the
// BLS12-381 scalar field.
#ifndef KIV_CRYPTO_IPA_BANDERSNATCH_CURVE_H_
#define KIV_CRYPTO_IPA_BANDERSNATCH_CURVE_H_

#include <gmpxx.h>

#include "crypto/ipa/bandersnatch/fp/element.h"

namespace kiv::crypto::ipa::bandersnatch {

struct PointAffine {
  fp::Element X{}, Y{};
};

struct PointProj {
  fp::Element X{}, Y{}, Z{};
};

// x = X/Z, y = Y/Z, x*y = T/Z.
struct PointExtended {
  fp::Element X{}, Y{}, T{}, Z{};
};

struct CurveParamsT {
  fp::Element A{};  // -5
  fp::Element D{};  // 138827208126141220649022263972958607803 / 171449701953573178309673572579671231137
  PointAffine Base;
  mpz_class Order;  // of the prime subgroup
  mpz_class Cofactor;
};

// Filled by Init.
extern CurveParamsT CurveParams;
extern PointProj Identity;         // (0, 1, 1)
extern PointExtended IdentityExt;  // (0, 1, 0, 1)

PointExtended PointExtendedFromProj(const PointProj& p);

// a*x^2 + y^2 == 1 + d*x^2*y^2
bool IsOnCurve(const PointAffine& p);

void Init();

}  // namespace kiv::crypto::ipa::bandersnatch

#endif  // KIV_CRYPTO_IPA_BANDERSNATCH_CURVE_H_
