/*
 * Checks the shared table against a fresh one, fixed entries and a known checksum; Init must have
 * run beforehand, as the test does not call it.
 */
#include "consensus/engine/chain/crc32c.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kiv::consensus::engine::chain {
namespace {

TEST(VoteGuardCRC, IsTheCastagnoliTable) {
  EXPECT_EQ(voteGuardCRC, crc32c::MakeTable(crc32c::Castagnoli));
  EXPECT_EQ(voteGuardCRC[1], 0xF26B8303u);
  // Index 128 shifts down to 1 in seven steps, and the eighth leaves the polynomial itself.
  EXPECT_EQ(voteGuardCRC[128], crc32c::Castagnoli);
  std::string_view s = "123456789";
  std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  EXPECT_EQ(crc32c::UpdateTable(0, voteGuardCRC, b), crc32c::Checksum(b));
  EXPECT_EQ(crc32c::Checksum(b), 0xE3069283u);
}

}  // namespace
}  // namespace kiv::consensus::engine::chain
