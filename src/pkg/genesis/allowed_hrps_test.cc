#include "pkg/genesis/allowed_hrps.h"

#include <gtest/gtest.h>

#include "constants/network_ids.h"

namespace kiv::pkg::genesis {
namespace {

TEST(AllowedHRPs, Members) {
  EXPECT_EQ(allowedHRPs.Len(), 4u);
  for (const char* hrp : {"kiv", "test", "dev", "local"}) EXPECT_TRUE(IsAllowedHRP(hrp)) << hrp;
  for (const char* hrp : {"custom", "testing", "KIV", ""}) EXPECT_FALSE(IsAllowedHRP(hrp)) << hrp;
  // The fallback prefix of an unknown network is not one a genesis may use.
  EXPECT_FALSE(IsAllowedHRP(constants::GetHRP(4)));
}

}  // namespace
}  // namespace kiv::pkg::genesis
