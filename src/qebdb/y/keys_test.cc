#include "qebdb/y/keys.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kiv::qebdb::y {
namespace {

std::vector<uint8_t> K(std::string_view key, uint64_t ts) {
  return KeyWithTs(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()), ts);
}

TEST(Keys, KeyWithTsLayout) {
  const std::vector<uint8_t> want = {0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA};
  const auto k = K("a", 5);
  EXPECT_EQ(k, want);
  EXPECT_EQ(ParseTs(k), 5u);
  const auto user = ParseKey(k);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0], 'a');
  EXPECT_EQ(user.data(), k.data());  // a view, not a copy

  // An empty user key with its suffix, and keys too short to have one.
  EXPECT_EQ(ParseTs(K("", 77)), 0u);
  EXPECT_TRUE(ParseKey(std::vector<uint8_t>(7, 1)).empty());
  EXPECT_EQ(ParseTs(K("x", 0)), 0u);
  EXPECT_EQ(ParseTs(K("x", UINT64_MAX)), UINT64_MAX);
}

TEST(Keys, CompareKeysOrdersUserKeysThenNewestFirst) {
  const struct {
    std::vector<uint8_t> a, b;
    int want;
  } cases[] = {
      {K("a", 9), K("a", 3), -1},   // same user key: the newer first
      {K("a", 3), K("a", 9), 1},
      {K("a", 1), K("ab", 100), -1},  // user keys first, whatever the versions
      {K("ab", 100), K("a", 1), 1},
      {K("b", 1), K("a", 100), 1},
      {K("a", 4), K("a", 4), 0},
      {K("", 1), K("a", 1), -1},
      // Not internal keys: compared whole, never read out of range.
      {{0x01}, {0x01, 0x02}, -1},
      {{}, {}, 0},
      {{0x02}, K("a", 1), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareKeys(c.a, c.b), c.want);
}

TEST(Keys, SameKey) {
  const struct {
    std::vector<uint8_t> a, b;
    bool want;
  } cases[] = {
      {K("ab", 1), K("ac", 1), false},
      {K("ab", 1), K("ab", 7), true},
      {K("ab", 1), K("abc", 1), false},
      {K("", 1), K("", 2), true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameKey(c.a, c.b), c.want);
}

}  // namespace
}  // namespace kiv::qebdb::y
