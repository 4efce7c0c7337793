/*
 * Drives the set through its public calls: reads on an absent set, adding, union and clearing,
 * then the JSON forms of numbers, single-byte codes, identifiers and elements that have a text
 * form. Several decoding checks start from known contents and compare again after a refused input,
 * which pins the rule that a failed decode leaves the set as it was. Sets are compared with their
 * own ==, which ignores order, because the iteration order of the underlying container is
 * unspecified.
 */
#include "math/set/set.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ids/id.h"
#include "ids/short_id.h"

namespace kiv::math::set {
namespace {

TEST(Set, AbsentReadsAsEmpty) {
  Set<uint32_t> s;
  EXPECT_TRUE(s.IsAbsent());
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_FALSE(s.Contains(0));
  // The false is what tells this result from a set that really holds 0.
  EXPECT_EQ(s.Peek(), (std::pair<uint32_t, bool>{0, false}));
  // Clear must not bring an absent set into existence.
  s.Clear();
  EXPECT_TRUE(s.IsAbsent());
  EXPECT_TRUE(s.List().empty());
  EXPECT_EQ(*s.MarshalJSON(), "[]");
  // Both iterators come from the one static empty container, so comparing them is valid.
  EXPECT_EQ(s.begin(), s.end());
}

TEST(SetDeathTest, AddToAbsentStops) {
  Set<uint32_t> s;
  // The expected text is a regular expression, hence the escaped parentheses. The Add runs in a
  // child process, so the abort does not end the test run.
  EXPECT_DEATH(s.Add(1),
               "panic: set: Add called on nil Set - use NewSet\\(\\) or Of\\(\\) to create an "
               "initialized set");
}

TEST(Set, Operations) {
  auto s = Of<uint32_t>({3, 1, 2, 3});
  EXPECT_EQ(s.Len(), 3u);
  // The 2 is already present, so only the 4 counts and the size goes from 3 to 4.
  s.Add(2, 4);
  EXPECT_EQ(s.Len(), 4u);
  // Which element comes back is unspecified, so only its membership is checked.
  auto [e, ok] = s.Peek();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(s.Contains(e));
  auto list = s.List();
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<uint32_t>{1, 2, 3, 4}));

  auto other = Of<uint32_t>({9});
  auto u = s.Union(other);
  EXPECT_EQ(u.Len(), 5u);
  EXPECT_EQ(s.Len(), 4u);
  EXPECT_EQ(other.Len(), 1u);

  s.Clear();
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_FALSE(s.IsAbsent());
  s.Add(7);  // still existing after Clear
  EXPECT_TRUE(s.Contains(7));
  // A capacity that is not positive falls back to the default size hint and still creates the set.
  EXPECT_FALSE(NewSet<uint32_t>(-3).IsAbsent());
}

TEST(Set, MarshalJSON) {
  auto u = Of<uint32_t>({3, 1, 2});
  std::string got = *u.MarshalJSON();
  // Iteration order: any permutation of the three numbers.
  EXPECT_TRUE(got == "[1,2,3]" || got == "[1,3,2]" || got == "[2,1,3]" || got == "[2,3,1]" ||
              got == "[3,1,2]" || got == "[3,2,1]")
      << got;
  // Signed 64-bit elements are sorted before writing, so one exact text can be expected, unlike
  // the unsigned case above.
  EXPECT_EQ(*Of<int64_t>({5, -1, 3}).MarshalJSON(), "[-1,3,5]");
  EXPECT_EQ(*Of<std::string>({"b", "a\"", "c"}).MarshalJSON(), R"(["a\"","b","c"])");
  EXPECT_EQ(*Of<ids::ID>({ids::PChainID}).MarshalJSON(), "[\"11111111111111111111111111111111P\"]");
  EXPECT_EQ(*NewSet<uint32_t>().MarshalJSON(), "[]");
}

TEST(Set, ByteCodesAsBase64) {
  // An empty set of byte codes is an empty base64 text, not an empty array.
  EXPECT_EQ(*NewSet<uint8_t>().MarshalJSON(), "\"\"");
  EXPECT_EQ(*Set<uint8_t>().MarshalJSON(), "\"\"");
  // 0xfb is 11111011: the first six bits are 62, written '+', and the remaining 11 padded with
  // zeros is 48, written 'w'.
  EXPECT_EQ(*Of<uint8_t>({0xfb}).MarshalJSON(), "\"+w==\"");
  std::string two = *Of<uint8_t>({1, 2}).MarshalJSON();
  EXPECT_TRUE(two == "\"AQI=\"" || two == "\"AgE=\"") << two;

  Set<uint8_t> s;
  ASSERT_TRUE(s.UnmarshalJSON("\"AQID\"").has_value());
  EXPECT_EQ(s, Of<uint8_t>({1, 2, 3}));
  ASSERT_TRUE(s.UnmarshalJSON("[4,4,5]").has_value());
  EXPECT_EQ(s, Of<uint8_t>({4, 5}));
  // "AR==" is refused for its spare bits: R is 17, or 010001, and the last four bits belong to no
  // byte. 256 is one past a byte, and 7 and {} are neither text nor array.
  for (const char* bad : {"\"A\"", "\"A===\"", "\"AR==\"", "\"*AAA\"", "[256]", "7", "{}"}) {
    EXPECT_FALSE(s.UnmarshalJSON(bad).has_value()) << bad;
    EXPECT_EQ(s, Of<uint8_t>({4, 5})) << bad;
  }
}

TEST(Set, UnmarshalJSON) {
  // Refused inputs expect {8, 9}, the contents set before each call. In "[1,\"x\"]" the 1 converts
  // before the failure but only reaches a temporary list. 4294967296 is 2^32, one above the
  // largest uint32_t.
  const struct {
    const char* in;
    bool ok;
    std::vector<uint32_t> want;  // contents after the call
  } cases[] = {
      {"[1,1,2]", true, {1, 2}},
      {"null", true, {}},
      {"[]", true, {}},
      {"{\"a\":1}", false, {8, 9}},
      {"[1,\"x\"]", false, {8, 9}},
      {"[-1]", false, {8, 9}},
      {"[4294967296]", false, {8, 9}},
      {"[1.5]", false, {8, 9}},
      {"[1,", false, {8, 9}},
      {"", false, {8, 9}},
  };
  for (const auto& c : cases) {
    auto s = Of<uint32_t>({8, 9});
    auto r = s.UnmarshalJSON(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_FALSE(s.IsAbsent()) << c.in;
    EXPECT_EQ(s, Set<uint32_t>::Of(std::span<const uint32_t>(c.want))) << c.in;
  }
  // null into an absent set makes it exist.
  Set<uint32_t> absent;
  ASSERT_TRUE(absent.UnmarshalJSON("null").has_value());
  EXPECT_FALSE(absent.IsAbsent());
}

TEST(Set, IdentifierElementsRoundTrip) {
  auto s = Of<ids::ID>({ids::PChainID, ids::XChainID});
  Set<ids::ID> back;
  ASSERT_TRUE(back.UnmarshalJSON(*s.MarshalJSON()).has_value());
  EXPECT_EQ(back, s);
  EXPECT_FALSE(back.UnmarshalJSON("[\"not-an-id\"]").has_value());
  EXPECT_EQ(back, s);
  // Deeply nested input is refused without exhausting the stack.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The outer array's only element is itself an array, and it is refused by kind before being
  // dumped back to text, which would recurse once per bracket.
  EXPECT_FALSE(back.UnmarshalJSON(deep).has_value());
  Set<uint32_t> nums;
  // Integer elements take another branch, whose error message names a nested value by its kind
  // only.
  EXPECT_FALSE(nums.UnmarshalJSON(deep).has_value());
  EXPECT_FALSE(back.UnmarshalJSON("[{\"a\":1}]").has_value());
  EXPECT_EQ(back, s);
  auto sh = Of<ids::ShortID>({ids::ShortEmpty});
  Set<ids::ShortID> shBack;
  ASSERT_TRUE(shBack.UnmarshalJSON(*sh.MarshalJSON()).has_value());
  EXPECT_EQ(shBack, sh);
}

// An element with only a text form, as the Ethereum-style address has.
struct Tag {
  int v = 0;
  // There is no MarshalJSON here, so the encoder takes the text branch and adds the quotes itself.
  std::string MarshalText() const { return "t" + std::to_string(v); }
  // The input still has its JSON quotes: in "t7" with quotes, index 0 is the quote, 1 the t and 2
  // the digit, so '7' - '0' gives 7.
  Result<void> UnmarshalJSON(std::string_view s) {
    if (s.size() < 4 || s.substr(0, 2) != "\"t") return Fail(Error::New("bad tag"));
    v = s[2] - '0';
    return {};
  }
  friend bool operator==(const Tag&, const Tag&) = default;
};
// Tags that compare equal must hash equal; both go by v.
struct TagHash {
  size_t operator()(const Tag& t) const { return std::hash<int>()(t.v); }
};

TEST(Set, TextFormElements) {
  auto s = Set<Tag, TagHash>::Of({Tag{7}});
  EXPECT_EQ(*s.MarshalJSON(), "[\"t7\"]");
  Set<Tag, TagHash> back;
  ASSERT_TRUE(back.UnmarshalJSON("[\"t7\"]").has_value());
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace kiv::math::set
