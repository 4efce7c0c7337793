#include "qebdb/y/bloom.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <string>
#include <vector>

namespace kiv::qebdb::y {
namespace {

uint32_t HashOf(const std::string& s) {
  return Hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

TEST(Bloom, HashKnownValues) {
  // The filter hash of the on-disk layout, including bytes above 0x7f.
  const struct {
    std::vector<uint8_t> in;
    uint32_t want;
  } cases[] = {
      {{}, 0xbc9f1d34},
      {{0x62}, 0xef1345c4},
      {{0xc3, 0x97}, 0x5b663814},
      {{0xe2, 0x99, 0xa5}, 0x323c078f},
      {{0xe1, 0x80, 0xb9, 0x32}, 0xed21633a},
  };
  for (const auto& c : cases) EXPECT_EQ(Hash(c.in), c.want);
}

TEST(Bloom, BitsPerKey) {
  EXPECT_EQ(BloomBitsPerKey(10000, 0.01), 7);
  EXPECT_EQ(BloomBitsPerKey(1, 0.01), 7);
  EXPECT_EQ(BloomBitsPerKey(10000, 0.1), 4);
  EXPECT_EQ(BloomBitsPerKey(10000, 0.001), 10);
  EXPECT_EQ(BloomBitsPerKey(10000, 0), 0);
}

TEST(Bloom, EmptyAndUnknownLayouts) {
  Filter f = NewFilter({}, 7);
  Filter want(8, 0);
  want.push_back(4);
  EXPECT_EQ(f, want);
  for (uint32_t h : {0u, 1u, 0xdeadbeefu, HashOf("a")}) EXPECT_FALSE(MayContain(f, h));

  EXPECT_FALSE(MayContain(Filter{}, 1));
  EXPECT_FALSE(MayContain(Filter{31}, 1));  // fewer than 2 bytes holds nothing
  Filter unknown(9, 0);
  unknown.back() = 31;
  for (uint32_t h : {0u, 7u, 0xffffffffu}) EXPECT_TRUE(MayContain(unknown, h));

  // Negative bits per key count as 0: the 64-bit minimum with one probe.
  Filter tiny = NewFilter(std::vector<uint32_t>{1, 2}, -3);
  EXPECT_EQ(tiny.size(), 9u);
  EXPECT_EQ(tiny.back(), 1);
}

// A filter read from a file whose bit array is too large for the 32-bit bit
// positions must not divide by a wrapped-around zero.
TEST(Bloom, OversizedFilterFromAFileIsNotTrusted) {
  const size_t len = (size_t{1} << 29) + 1;  // 2^32 bits plus the probe byte
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(p);
  bytes[len - 1] = 4;  // only this page is touched
  EXPECT_TRUE(MayContain(std::span<const uint8_t>(bytes, len), 12345));
  munmap(p, len);
}

TEST(Bloom, AppendKeepsWhatIsThere) {
  std::vector<uint8_t> buf = {0xAA, 0xBB};
  const std::vector<uint32_t> keys = {HashOf("x"), HashOf("y")};
  appendFilter(buf, keys, 10);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[1], 0xBB);
  EXPECT_GE(buf.capacity(), 1024u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 2, buf.end()), NewFilter(keys, 10));
}

// 10,000 keys at the bits per key the table builder uses for a 1% target:
// no false negatives, and a false-positive rate close to what 7 bits and
// 4 probes per key imply, (1 - e^(-4/7))^4 = 3.6%.
TEST(Bloom, FalsePositiveRateMatchesBitsPerKey) {
  constexpr int n = 10000;
  const int bits = BloomBitsPerKey(n, 0.01);
  std::vector<uint32_t> hashes;
  for (int i = 0; i < n; ++i) hashes.push_back(HashOf("key" + std::to_string(i)));
  const Filter f = NewFilter(hashes, bits);
  const int k = f.back();
  EXPECT_EQ(k, 4);
  for (uint32_t h : hashes) ASSERT_TRUE(MayContain(f, h));

  constexpr int probes = 100000;
  int falsePositives = 0;
  for (int i = 0; i < probes; ++i) falsePositives += MayContain(f, HashOf("absent" + std::to_string(i)));
  const double rate = static_cast<double>(falsePositives) / probes;
  const double implied = std::pow(1 - std::exp(-static_cast<double>(k) / bits), k);
  EXPECT_GT(rate, implied * 0.7) << rate;
  EXPECT_LT(rate, implied * 1.3) << rate;
}

}  // namespace
}  // namespace kiv::qebdb::y
