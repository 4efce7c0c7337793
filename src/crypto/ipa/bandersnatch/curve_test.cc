/*
 * Checks the parameters set by Init, which must have run beforehand, against known values and the
 * curve equation, and then the conversion to extended coordinates.
 */
#include "crypto/ipa/bandersnatch/curve.h"

#include <gtest/gtest.h>

namespace kiv::crypto::ipa::bandersnatch {
namespace {

fp::Element E(const char* text) { return *fp::SetString(text); }

TEST(BandersnatchTest, PublishedParameters) {
  EXPECT_EQ(fp::Text(CurveParams.D),
            mpz_class("0x6389c12633c267cbc66e3bf86be3b6d8cb66677177e54f92b369f2f5188d58e7").get_str());
  EXPECT_EQ(fp::Text(field::Add(CurveParams.A, E("5"), fp::Modulus())), "0");
  EXPECT_TRUE(IsOnCurve(CurveParams.Base));
  // With y = 1 the equation reduces to a*x^2 = d*x^2, which holds for x = 0 alone as a and d
  // differ.
  EXPECT_FALSE(IsOnCurve(PointAffine{CurveParams.Base.X, E("1")}));
  // For (0, 1) both sides of the equation are 1.
  EXPECT_TRUE(IsOnCurve(PointAffine{Identity.X, Identity.Y}));
  // The curve's order is cofactor times subgroup order, just below the field size.
  EXPECT_EQ(CurveParams.Cofactor, 4);
  EXPECT_EQ(CurveParams.Order.get_str(),
            "13108968793781547619861935127046491459309155893440570251786403306729687672801");
}

TEST(BandersnatchTest, ExtendedFromProjective) {
  // The base point scaled by 7 in projective coordinates.
  const fp::Element z = E("7");
  // Z = 7 makes a missing division by Z visible, which Z = 1 would hide.
  const PointProj p{fp::Mul(CurveParams.Base.X, z), fp::Mul(CurveParams.Base.Y, z), z};
  const PointExtended e = PointExtendedFromProj(p);
  EXPECT_EQ(e.X, p.X);
  EXPECT_EQ(e.Z, z);
  // T/Z = x*y
  EXPECT_EQ(fp::Mul(e.T, fp::Inverse(e.Z)), fp::Mul(CurveParams.Base.X, CurveParams.Base.Y));

  // T comes out as 0 * 1 / 1 = 0, as in IdentityExt.
  const PointExtended id = PointExtendedFromProj(Identity);
  EXPECT_EQ(id.X, IdentityExt.X);
  EXPECT_EQ(id.Y, IdentityExt.Y);
  EXPECT_EQ(id.T, IdentityExt.T);
  EXPECT_EQ(id.Z, IdentityExt.Z);
}

}  // namespace
}  // namespace kiv::crypto::ipa::bandersnatch
