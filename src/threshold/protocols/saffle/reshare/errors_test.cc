/*
 * Confirms that two namespaces share one error object.
 */
#include "threshold/protocols/saffle/reshare/errors.h"

#include <gtest/gtest.h>

namespace kiv::threshold::protocols::saffle::reshare {
namespace {

TEST(ReshareErrorsTest, SameValueUnderBothNames) {
  // The error is wrapped under one name and looked up under the other; equal addresses then rule
  // out a copy with the same text.
  Error wrapped = Errorf("round 3: {}", kiv::saffle::reshare::ErrActivationFailed);
  EXPECT_TRUE(Is(wrapped, ErrActivationFailed));
  EXPECT_EQ(&ErrActivationFailed, &kiv::saffle::reshare::ErrActivationFailed);
  EXPECT_EQ(ErrActivationFailed.text(),
            "reshare: activation cert failed to verify under group public key");
}

}  // namespace
}  // namespace kiv::threshold::protocols::saffle::reshare
