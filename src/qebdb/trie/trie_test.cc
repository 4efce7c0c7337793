/*
 * Checks the ignore-bytes parser on its own, then the trie through adds, lookups and deletions.
 * The parser tests run tables of texts against the expected flags or the exact error message. The
 * trie tests compare the sets of ids that Get returns, and use numNodes to see that paths emptied
 * by a deletion are dropped while shared ones stay. Each trie test builds its own trie, so their
 * order does not matter.
 */
#include "qebdb/trie/trie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::qebdb::trie {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }
pb::Match M(std::string_view prefix, std::string ignore = "") { return pb::Match{B(prefix), std::move(ignore)}; }

// The ignored positions of a flag list.
std::vector<int> Set(const std::vector<bool>& flags) {
  std::vector<int> out;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) out.push_back(static_cast<int>(i));
  }
  return out;
}

TEST(ParseIgnoreBytes, Texts) {
  struct Case {
    std::string text;
    std::vector<int> ignored;
    size_t flags;
  };
  const Case cases[] = {
      {"", {}, 0},
      {"3, 5-8, 10, 12-15", {3, 5, 6, 7, 8, 10, 12, 13, 14, 15}, 16},
      {"  1 , 3-4  ", {1, 3, 4}, 5},
      {"1 , 3 - 4", {1, 3, 4}, 5},
      {"5-3", {}, 6},  // nothing ignored, the list still grows
      {"0", {0}, 1},
      {"+2", {2}, 3},
      {"65007", {65007}, 65008},
  };
  for (const Case& c : cases) {
    auto r = parseIgnoreBytes(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(Set(*r), c.ignored) << c.text;
    // Set shows only the positions that are set, so the length needs its own check: "5-3" gives
    // six flags with none of them set.
    EXPECT_EQ(r->size(), c.flags) << c.text;
  }
}

TEST(ParseIgnoreBytes, Errors) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Messages quote the item with its outer blanks trimmed: " 4-5-6 , 1" reports "4-5-6". The bound
  // holds for both ends of a range, so "100000000-1" is refused for its start even though a
  // descending range ignores nothing.
  const Case cases[] = {
      {"1-2-3", "Invalid range: 1-2-3"},
      {" 4-5-6 , 1", "Invalid range: 4-5-6"},
      {"a", "strconv.Atoi: parsing \"a\": invalid syntax"},
      {"1,,2", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"   ", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"-1", "strconv.Atoi: parsing \"\": invalid syntax"},  // "-" separates a range
      {"x-y", "strconv.Atoi: parsing \"y\": invalid syntax"},  // the end is parsed first
      {"1 2", "strconv.Atoi: parsing \"1 2\": invalid syntax"},
      {"99999999999999999999", "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
      // Positions that would size the flag list without bound.
      {"65008", "Invalid position: 65008, must be within 0-65007"},
      {"0-9223372036854775807", "Invalid position: 9223372036854775807, must be within 0-65007"},
      {"100000000-1", "Invalid position: 100000000, must be within 0-65007"},
  };
  for (const Case& c : cases) {
    auto r = parseIgnoreBytes(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.want) << c.text;
  }
}

TEST(Trie, MatchesWithIgnoredPositions) {
  Trie t = NewTrie();
  // Position 1 is ignored, so the path is a, any byte, c, d. The key "abc" ends one step short of
  // the id, while "abcdef" passes it.
  ASSERT_TRUE(t.AddMatch(M("abcd", "1"), 1));
  struct Case {
    std::string key;
    bool match;
  };
  const Case cases[] = {
      {"abcd", true}, {"aXcd", true}, {"abcdef", true}, {"abXd", false}, {"abc", false}, {"", false}, {"Xbcd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Get(B(c.key)), c.match ? std::set<uint64_t>{1} : std::set<uint64_t>{}) << c.key;
  }
}

TEST(Trie, EmptyPrefixMatchesEveryKey) {
  Trie t;
  t.Add({}, 7);
  // The path of an empty prefix has no steps, so the id is reached before any key byte is
  // consumed, even by the empty key.
  for (std::string_view key : {"", "a", "!vedada!txn"}) EXPECT_EQ(t.Get(B(key)), std::set<uint64_t>{7}) << key;
}

TEST(Trie, SubscriptionsShareAndLeavePaths) {
  Trie t;
  // One subscription with two matches that both match: reported once.
  ASSERT_TRUE(t.AddMatch(M("ab"), 1));
  ASSERT_TRUE(t.AddMatch(M("a"), 1));
  // Another with the same match.
  ASSERT_TRUE(t.AddMatch(M("ab"), 2));
  // Both z bytes are ignored, which leaves two arbitrary bytes followed by q. That is why "qqq"
  // finds 3, and "abq" finds it together with the ids at "a" and "ab".
  ASSERT_TRUE(t.AddMatch(M("zzq", "0-1"), 3));
  EXPECT_EQ(t.Get(B("abc")), (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(t.Get(B("ax")), (std::set<uint64_t>{1}));
  EXPECT_EQ(t.Get(B("qqq")), (std::set<uint64_t>{3}));
  EXPECT_EQ(t.Get(B("abq")), (std::set<uint64_t>{1, 2, 3}));

  ASSERT_TRUE(t.DeleteMatch(M("ab"), 1));
  EXPECT_EQ(t.Get(B("abc")), (std::set<uint64_t>{1, 2}));  // through "a"
  // The node of "a" holds no id after this, but it must stay because the path of "ab" runs through
  // it.
  ASSERT_TRUE(t.DeleteMatch(M("a"), 1));
  EXPECT_EQ(t.Get(B("abc")), (std::set<uint64_t>{2}));  // 2's path stays
  EXPECT_EQ(t.numNodes(), 5u);                          // a, ab, and ?, ??, ??q

  ASSERT_TRUE(t.DeleteMatch(M("ab"), 2));
  ASSERT_TRUE(t.DeleteMatch(M("zzq", "0-1"), 3));
  EXPECT_EQ(t.numNodes(), 0u);
  EXPECT_TRUE(t.Get(B("abc")).empty());
}

TEST(Trie, DeleteEdgeCases) {
  Trie t;
  t.Add(B("ab"), 5);
  t.Add(B("ab"), 5);  // duplicates are all removed at once
  t.Add(B("abc"), 6);
  EXPECT_TRUE(t.DeleteMatch(M("xy"), 5));  // not in the trie
  // An ignored position is part of the path: "a" plus any byte is not the path "ab", so id 5
  // survives although both would match the key "ab".
  EXPECT_TRUE(t.DeleteMatch(M("ab", "1"), 5));
  EXPECT_EQ(t.Get(B("ab")), (std::set<uint64_t>{5}));
  t.Delete(B("ab"), 5);
  EXPECT_TRUE(t.Get(B("ab")).empty());
  EXPECT_EQ(t.Get(B("abc")), (std::set<uint64_t>{6}));
  EXPECT_EQ(t.numNodes(), 3u);  // the path of "abc" is still needed
}

TEST(Trie, BadIgnoreBytesChangeNothing) {
  Trie t;
  auto r = t.AddMatch(M("abc", "1-2-3"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "while parsing ignore bytes: 1-2-3: Invalid range: 1-2-3");
  EXPECT_EQ(t.numNodes(), 0u);
  // Deletion parses the text under the same bound and wraps the error in the same way. The
  // position is refused even though the three-byte prefix has no byte there.
  r = t.DeleteMatch(M("abc", "70000"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "while parsing ignore bytes: 70000: Invalid position: 70000, must be within 0-65007");
}

// A prefix longer than any stack is deep: every walk is iterative.
TEST(Trie, VeryLongPrefixes) {
  const std::string prefix(200000, 'k');
  Trie t;
  t.Add(B(prefix), 1);
  // The flags cover the first 65,008 positions; the other 134,992 bytes lie past the end of the
  // flag list and must match literally. This path leaves that of id 1 at the very first byte.
  ASSERT_TRUE(t.AddMatch(M(prefix, "0-65007"), 2));
  EXPECT_EQ(t.Get(B(prefix)), (std::set<uint64_t>{1, 2}));
  t.Delete(B(prefix), 1);
  EXPECT_EQ(t.Get(B(prefix)), (std::set<uint64_t>{2}));
  // The long path is torn down when moved goes out of scope, so destruction is exercised at this
  // depth too.
  Trie moved = std::move(t);
  EXPECT_EQ(moved.Get(B(prefix + "x")), (std::set<uint64_t>{2}));
}

}  // namespace
}  // namespace kiv::qebdb::trie
