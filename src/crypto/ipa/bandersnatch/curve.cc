/*
 * Sets up the curve's parameters and identity points and offers two operations on them: a curve
 * check and a change of coordinates. Init must run first, because IsOnCurve reads A and D from
 * CurveParams, which are zero until then.
 */
#include "crypto/ipa/bandersnatch/curve.h"

#include "crypto/ipa/bandersnatch/fr/element.h"
#include "errors/panic.h"

namespace kiv::crypto::ipa::bandersnatch {

CurveParamsT CurveParams;
PointProj Identity;
PointExtended IdentityExt;

namespace {

// For the built-in constants: text that does not parse stops the process.
fp::Element Parse(std::string_view text) {
  auto e = fp::SetString(text);
  if (!e) Panic("bandersnatch: bad constant " + std::string(text));
  return *e;
}

}  // namespace

PointExtended PointExtendedFromProj(const PointProj& p) {
  // T = X*Y/Z, kept over the same Z.
  const fp::Element t = fp::Mul(fp::Mul(p.X, p.Y), fp::Inverse(p.Z));
  return PointExtended{p.X, p.Y, t, p.Z};
}

bool IsOnCurve(const PointAffine& p) {
  const auto& m = fp::Modulus();
  const fp::Element x2 = fp::Square(p.X), y2 = fp::Square(p.Y);
  const fp::Element lhs = field::Add(fp::Mul(CurveParams.A, x2), y2, m);
  const fp::Element rhs = field::Add(fp::One(), fp::Mul(CurveParams.D, fp::Mul(x2, y2)), m);
  return lhs == rhs;
}

void Init() {
  const auto& m = fp::Modulus();
  // 0 - 5 modulo the field prime, since elements have no sign.
  CurveParams.A = field::Sub(fp::Element{}, Parse("5"), m);
  // The fraction is a field quotient: the numerator times the inverse of the denominator.
  CurveParams.D = fp::Mul(Parse("138827208126141220649022263972958607803"),
                          fp::Inverse(Parse("171449701953573178309673572579671231137")));
  CurveParams.Base = PointAffine{
      Parse("0x29c132cc2c0b34c5743711777bbe42f32b79c022ad998465e1e71866a252ae18"),
      Parse("0x2a6c669eda123e0f157d8b50badcd586358cad81eee464605e3167b6cc974166"),
  };
  CurveParams.Order = fr::_modulus;
  CurveParams.Cofactor = 4;

  Identity = PointProj{fp::Element{}, fp::One(), fp::One()};
  IdentityExt = PointExtended{fp::Element{}, fp::One(), fp::Element{}, fp::One()};
}

}  // namespace kiv::crypto::ipa::bandersnatch
