/*
 * Checks curve and hash constants as they stand after start-up. The test does not call Init
 * itself, so it relies on set-up that ran before its body.
 */
#include "crypto/verkle/verkle.h"

#include <gtest/gtest.h>

#include "crypto/ipa/banderwagon/element.h"
#include "crypto/ipa/ipa/ipa.h"
#include "formatting/hex.h"

namespace kiv::crypto::verkle {
namespace {

namespace fr = ipa::bandersnatch::fr;

TEST(VerkleTest, ConstantsAfterStartUp) {
  EXPECT_EQ(formatting::HexEncode(EmptyCodeHash),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(fr::Text(FrZero), "0");
  EXPECT_EQ(fr::Text(FrOne), "1");
  EXPECT_NE(FrOne, (fr::Element{1, 0, 0, 0}));  // Montgomery form, not the raw 1
  EXPECT_EQ(fr::Text(ipa::ipa::maxEvalPointInsideDomain), "255");
  // The next check finds Z equal to 1, so X needs no division by Z before it is compared with the
  // base point's.
  EXPECT_EQ(ipa::banderwagon::Generator.inner.X, ipa::bandersnatch::CurveParams.Base.X);
  EXPECT_EQ(ipa::bandersnatch::fp::Text(ipa::banderwagon::Generator.inner.Z), "1");
  EXPECT_EQ(ipa::bandersnatch::fp::Text(ipa::banderwagon::Identity.inner.Y), "1");
  EXPECT_EQ(ipa::bandersnatch::fp::Text(ipa::banderwagon::Identity.inner.X), "0");
}

}  // namespace
}  // namespace kiv::crypto::verkle
