/*
 * Pins both checksum algorithms to known values and checks how verification reports a mismatch or
 * an unknown algorithm. The same unknown-algorithm text is expected twice, once as a returned
 * error and once as output of a process that exits.
 */
#include "qebdb/y/checksum.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kiv::qebdb::y {
namespace {

std::span<const uint8_t> B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Checksum, KnownValues) {
  EXPECT_EQ(CalculateChecksum(B("123456789"), pb::Checksum_CRC32C), 0xE3069283u);
  EXPECT_EQ(CalculateChecksum(B(""), pb::Checksum_CRC32C), 0u);
  EXPECT_EQ(CalculateChecksum(B(""), pb::Checksum_XXHash64), 0xEF46DB3751D8E999u);
  // Holds only if the shared table was filled before the tests run.
  EXPECT_EQ(CastagnoliCrcTable, crc32c::MakeTable(crc32c::Castagnoli));
  EXPECT_EQ(crc32c::UpdateTable(0, CastagnoliCrcTable, B("123456789")), 0xE3069283u);
}

TEST(Checksum, Verify) {
  const auto data = B("123456789");
  EXPECT_TRUE(VerifyChecksum(data, {pb::Checksum_CRC32C, 0xE3069283}));
  // Computed rather than fixed, so this checks agreement between the two functions, not the hash
  // value itself.
  const uint64_t xx = CalculateChecksum(data, pb::Checksum_XXHash64);
  EXPECT_TRUE(VerifyChecksum(data, {pb::Checksum_XXHash64, xx}));

  auto bad = VerifyChecksum(data, {pb::Checksum_CRC32C, 2});
  ASSERT_FALSE(bad);
  // 3808858755 is 0xE3069283 in decimal.
  EXPECT_EQ(bad.error().message(), "actual: 3808858755, expected: 2 err: checksum mismatch");
  // Wrapped, the sentinel no longer compares equal.
  EXPECT_FALSE(Is(bad.error(), ErrChecksumMismatch));

  auto unknown = VerifyChecksum(data, {static_cast<pb::Checksum_Algorithm>(7), 0});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "checksum type not supported");
}

TEST(ChecksumDeathTest, UnknownAlgorithmStops) {
  // This style re-executes the test binary for the child instead of continuing from a bare fork,
  // which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CalculateChecksum(B("x"), static_cast<pb::Checksum_Algorithm>(2)), testing::ExitedWithCode(1),
              "checksum type not supported");
}

}  // namespace
}  // namespace kiv::qebdb::y
