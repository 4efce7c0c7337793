/*
 * Tests key ranges on short user keys: overlap, growth, equality, printing, and the range of a
 * list of tables. K and R build the internal keys and ranges, and fakeTable stands in for a real
 * table. Expected results follow from versions of one user key sorting newest first.
 */
#include "qebdb/keyrange.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kiv::qebdb {
namespace {

std::vector<uint8_t> K(std::string_view user, uint64_t ts) {
  return y::KeyWithTs({reinterpret_cast<const uint8_t*>(user.data()), user.size()}, ts);
}

// Both bounds carry version 1, so with these ranges the user keys alone decide the order.
keyRange R(std::string_view a, std::string_view b) { return keyRange{.left = K(a, 1), .right = K(b, 1)}; }

TEST(KeyRange, OverlapsWith) {
  const keyRange empty;
  struct Case {
    const char* name;
    keyRange r, dst;
    bool want;
  };
  // The empty cases are not symmetric: the receiver's emptiness is tested first, so empty against
  // empty is true. In the last row the right bound, b at 9, sorts before b at 3, so the ranges are
  // apart although they share a user key.
  const Case cases[] = {
      {"empty overlaps everything", empty, R("a", "b"), true},
      {"empty overlaps empty", empty, empty, true},
      {"nothing overlaps empty", R("a", "b"), empty, false},
      {"inf overlaps a range", infRange, R("a", "b"), true},
      {"a range overlaps inf", R("a", "b"), infRange, true},
      {"inf does not overlap empty", infRange, empty, false},
      {"touching at one key", R("a", "b"), R("b", "c"), true},
      {"touching the other way", R("b", "c"), R("a", "b"), true},
      {"inside", R("a", "z"), R("m", "n"), true},
      {"disjoint, below", R("a", "b"), R("c", "d"), false},
      {"disjoint, above", R("c", "d"), R("a", "b"), false},
      // The older version of b sorts after the newer one.
      {"one key, versions apart", {K("a", 9), K("b", 9), false, 0}, {K("b", 3), K("c", 3), false, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.r.overlapsWith(c.dst), c.want) << c.name;
}

TEST(KeyRange, Extend) {
  keyRange r;
  // Extending by an empty range is a no-op, so r is still empty for the next step.
  r.extend(keyRange{});
  EXPECT_TRUE(r.isEmpty());

  r.extend(infRange);
  EXPECT_TRUE(r.inf);
  EXPECT_TRUE(r.equals(infRange));

  // An empty range takes all four fields.
  keyRange sized = R("b", "c");
  sized.size = 77;
  keyRange e;
  e.extend(sized);
  EXPECT_TRUE(e.equals(sized));
  EXPECT_EQ(e.size, 77);

  e.extend(R("a", "b"));
  EXPECT_TRUE(e.equals(R("a", "c")));
  // A range has no holes: a..c with d..e becomes a..e, which also covers the gap between c and d.
  e.extend(R("d", "e"));
  EXPECT_TRUE(e.equals(R("a", "e")));
  e.extend(R("b", "c"));  // inside: no change
  EXPECT_TRUE(e.equals(R("a", "e")));
  e.extend(infRange);
  EXPECT_TRUE(e.inf);
  EXPECT_TRUE(e.overlapsWith(R("x", "y")));
}

TEST(KeyRange, EqualsIgnoresSize) {
  keyRange a = R("a", "b"), b = R("a", "b");
  b.size = 5;
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a.equals(R("a", "c")));
  b.inf = true;
  EXPECT_FALSE(a.equals(b));
}

TEST(KeyRange, String) {
  EXPECT_EQ(keyRange{}.String(), "[left=, right=, inf=false]");
  EXPECT_EQ(infRange.String(), "[left=, right=, inf=true]");
  keyRange r{.left = {0x0a, 0xff}, .right = {0x00}};
  EXPECT_EQ(r.String(), "[left=0aff, right=00, inf=false]");
}

// Has the two getters that getKeyRange asks of a table, and nothing else.
struct fakeTable {
  std::vector<uint8_t> smallest, biggest;
  const std::vector<uint8_t>& Smallest() const { return smallest; }
  const std::vector<uint8_t>& Biggest() const { return biggest; }
};

TEST(GetKeyRange, CoversEveryVersionOfBothEnds) {
  EXPECT_TRUE(getKeyRange(std::vector<fakeTable>{}).isEmpty());

  // One table holding versions of one user key.
  const std::vector<fakeTable> one{{K("user", 9), K("user", 2)}};
  const keyRange r = getKeyRange(one);
  // The version fills the last 8 bytes inverted: the highest one becomes eight zero bytes and 0
  // becomes eight 0xff bytes.
  std::vector<uint8_t> left{'u', 's', 'e', 'r', 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> right{'u', 's', 'e', 'r', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.right, right);
  EXPECT_FALSE(r.inf);
  EXPECT_EQ(r.size, 0);
  EXPECT_EQ(r.left, K("user", std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(r.right, K("user", 0));

  // Smallest and biggest over tables in any order, through pointers too.
  auto b = std::make_shared<fakeTable>(fakeTable{K("m", 1), K("z", 1)});
  auto a = std::make_shared<fakeTable>(fakeTable{K("c", 5), K("d", 5)});
  auto c = std::make_shared<fakeTable>(fakeTable{K("e", 1), K("f", 1)});
  const std::vector<std::shared_ptr<fakeTable>> shared{b, a, c};
  // Table a begins with c at version 5, yet c at version 1 gives the same range, because
  // keyRangeOf replaces the versions of both ends.
  EXPECT_TRUE(getKeyRange(shared).equals(keyRangeOf(K("c", 1), K("z", 1))));
  const std::vector<const fakeTable*> raw{c.get(), a.get()};
  EXPECT_TRUE(getKeyRange(raw).equals(keyRangeOf(K("c", 1), K("f", 1))));
}

}  // namespace
}  // namespace kiv::qebdb
