#include "qebdb/y/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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

// Random user keys over bytes that sit at the edges (0, 0x7f, 0x80, 0xff),
// of every length up to 20: each pair whose numbers differ past a prefix
// they share must compare as the numbers do, and a probe's side of a
// sorted run must hold for every key of the run.
TEST(Keys, KeyNumbersOrderAsTheKeys) {
  std::mt19937 rng(3);
  const uint8_t alphabet[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
  auto randomUser = [&] {
    std::vector<uint8_t> u(rng() % 21);
    for (auto& b : u) b = alphabet[rng() % std::size(alphabet)];
    return u;
  };
  auto sign = [](auto v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (int round = 0; round < 20000; ++round) {
    const auto a = randomUser();
    auto b = randomUser();
    // Half of the pairs share a prefix of a's.
    if (round % 2 == 0) {
      const size_t n = rng() % (a.size() + 1);
      b.insert(b.begin(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
    }
    const auto ka = KeyWithTs(a, rng() % 4), kb = KeyWithTs(b, rng() % 4);
    const size_t shared = SharedPrefixLen(a, b);
    ASSERT_TRUE(shared == std::min(a.size(), b.size()) || a[shared] != b[shared]);
    for (size_t from = 0; from <= shared; ++from) {
      const uint64_t na = KeyBytesAt(a, from), nb = KeyBytesAt(b, from);
      if (na != nb) {
        ASSERT_EQ(sign(CompareKeys(ka, kb)), na < nb ? -1 : 1) << "round " << round << " from " << from;
      }
    }
  }
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::vector<uint8_t>> run(1 + rng() % 6);
    const auto common = randomUser();
    for (auto& u : run) {
      u = randomUser();
      if (round % 2 == 0) u.insert(u.begin(), common.begin(), common.end());
    }
    std::sort(run.begin(), run.end(), [](const auto& x, const auto& y) {
      return detail::compareBytes(x.data(), x.size(), y.data(), y.size()) < 0;
    });
    const auto shared = std::span<const uint8_t>(run.front()).first(SharedPrefixLen(run.front(), run.back()));
    auto probe = randomUser();
    if (round % 3 == 0) probe.insert(probe.begin(), shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(rng() % (shared.size() + 1)));
    const int side = CompareToSharedPrefix(probe, shared);
    for (const auto& u : run) {
      if (side != 0) {
        ASSERT_EQ(sign(CompareKeys(KeyWithTs(probe, 1), KeyWithTs(u, 1))), side) << "round " << round;
      } else {
        ASSERT_TRUE(std::equal(shared.begin(), shared.end(), probe.begin())) << "round " << round;
      }
    }
  }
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
  // Keys are compared a word at a time up to 32 bytes: one differing byte
  // is found wherever it lies, in the words and in the tail alike.
  for (size_t n = 0; n <= 40; ++n) {
    const std::string user(n, 'k');
    EXPECT_TRUE(SameKey(K(user, 1), K(user, 2))) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string other = user;
      other[i] = 'j';
      EXPECT_FALSE(SameKey(K(user, 1), K(other, 1))) << n << " at " << i;
    }
  }
}

}  // namespace
}  // namespace kiv::qebdb::y
