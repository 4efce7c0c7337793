/*
 * Compares the checksum routes with published values and with each other. The table route is the
 * reference: it is called directly, while Update takes the hardware route where the CPU has it. On
 * a CPU without SSE4.2 both sides of the comparison use tables.
 */
#include "crc32c/crc32c.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kiv::crc32c {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CRC32C, KnownValues) {
  // Check values of CRC-32C (RFC 3720 appendix B.4 and the usual "123456789").
  std::vector<uint8_t> zeros(32, 0), ones(32, 0xFF), inc(32), dec(32);
  for (int i = 0; i < 32; ++i) {
    inc[i] = static_cast<uint8_t>(i);
    dec[i] = static_cast<uint8_t>(31 - i);
  }
  const Table table = MakeTable(Castagnoli);
  const std::pair<std::span<const uint8_t>, uint32_t> cases[] = {
      {Bytes(""), 0},
      {Bytes("123456789"), 0xE3069283},
      {zeros, 0x8A9136AA},
      {ones, 0x62A8AB43},
      {inc, 0x46DD794E},
      {dec, 0x113FDB5C},
  };
  for (const auto& [data, want] : cases) {
    EXPECT_EQ(Update(0, data), want);
    EXPECT_EQ(Checksum(data), want);
    EXPECT_EQ(UpdateTable(0, table, data), want);
  }
}

TEST(CRC32C, HardwareMatchesTableAtEveryLengthAndOffset) {
  const Table table = MakeTable(Castagnoli);
  std::vector<uint8_t> buf(100);
  // 37 is odd, so the 100 byte values are all different and a skipped or swapped byte changes the
  // input.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 37 + 11);
  // Eight starting offsets cover each alignment of an 8-byte load, and the lengths cover each
  // possible tail of 0 to 7 bytes.
  for (size_t off = 0; off < 8; ++off) {
    for (size_t len = 0; off + len <= buf.size(); ++len) {
      std::span<const uint8_t> s(buf.data() + off, len);
      ASSERT_EQ(Update(0, s), UpdateTable(0, table, s)) << off << " " << len;
    }
  }
  // Continuing over two halves is the CRC of the whole.
  std::span<const uint8_t> all(buf);
  // Splitting at 13 ends the first call in the middle of an 8-byte word, after one full step and
  // five single bytes.
  EXPECT_EQ(Update(Update(0, all.first(13)), all.subspan(13)), Update(0, all));
}

TEST(CRC32C, Table) {
  const Table table = MakeTable(Castagnoli);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0xF26B8303u);
  EXPECT_EQ(table[128], Castagnoli);
}

}  // namespace
}  // namespace kiv::crc32c
