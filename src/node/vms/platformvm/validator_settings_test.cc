/*
 * Checks the default settings, first asserting that single-validator mode is off, since the
 * expected values hold only then.
 */
#include "node/vms/platformvm/validator_settings.h"

#include <gtest/gtest.h>

namespace kiv::node::vms::platformvm {
namespace {

TEST(ValidatorSettingsTest, DefaultsStandWithoutSingleValidatorMode) {
  ASSERT_FALSE(SingleValidatorMode);
  EXPECT_EQ(MinValidatorCount(), 3);
  EXPECT_TRUE(RequireValidatorApproval());
}

}  // namespace
}  // namespace kiv::node::vms::platformvm
