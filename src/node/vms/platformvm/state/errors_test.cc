#include "node/vms/platformvm/state/errors.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kiv::node::vms::platformvm::state {
namespace {

// The texts are fixed in the source; they must stay in step with the lengths.
TEST(StateErrors, TextsCarryTheLengths) {
  EXPECT_EQ(errUnexpectedChainIDNodeIDLength.text(),
            fmt::format("expected chainID+nodeID entry length {}", chainIDNodeIDEntryLength));
  EXPECT_EQ(errUnexpectedDiffKeyLength.text(), fmt::format("expected diff key length {}", diffKeyLength));
  EXPECT_EQ(errUnexpectedWeightValueLength.text(),
            fmt::format("expected weight value length {}", weightValueLength));
  EXPECT_EQ(errUnexpectedExpiryEntryLength.text(),
            fmt::format("expected expiry entry length {}", expiryEntryLength));
}

}  // namespace
}  // namespace kiv::node::vms::platformvm::state
