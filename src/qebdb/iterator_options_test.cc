#include "qebdb/iterator_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qebdb/levels_test_helpers.h"

namespace kiv::qebdb {
namespace {

using namespace testing;
using table::TablePtr;

IteratorOptions With(std::string prefix, bool isKey = false, uint64_t sinceTs = 0) {
  IteratorOptions o;
  o.Prefix.assign(prefix.begin(), prefix.end());
  o.prefixIsKey = isKey;
  o.SinceTs = sinceTs;
  return o;
}

std::vector<uint64_t> IDs(const std::vector<TablePtr>& ts) {
  std::vector<uint64_t> out;
  for (const auto& t : ts) out.push_back(t->ID());
  return out;
}

TEST(IteratorOptions, Defaults) {
  const IteratorOptions o = DefaultIteratorOptions();
  EXPECT_EQ(o.PrefetchSize, 100);
  EXPECT_TRUE(o.PrefetchValues);
  EXPECT_FALSE(o.Reverse || o.AllVersions || o.InternalAccess || o.prefixIsKey);
  EXPECT_TRUE(o.Prefix.empty());
  EXPECT_EQ(o.SinceTs, 0u);
}

TEST(IteratorOptions, PickTable) {
  // Keys ab1, ab3 and ac at versions up to 5.
  TablePtr t = MemTable(1, {{"ab1", 5}, {"ab3", 2}, {"ac", 1}});
  const struct {
    IteratorOptions o;
    bool want;
  } cases[] = {
      {With(""), true},
      {With("", false, 5), true},
      {With("", false, 6), false},  // nothing newer than SinceTs
      {With("a"), true},
      {With("ab"), true},
      {With("ab2"), true},           // inside the range, not ruled out without a whole key
      {With("ab2", true), false},    // a whole key the bloom filter rules out
      {With("ab3", true), true},
      {With("aa"), false},           // below the smallest key
      {With("ad"), false},           // above the biggest key
      {With("ac", false, 9), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.o.pickTable(*t), c.want) << Str(c.o.Prefix) << " " << c.o.prefixIsKey << " " << c.o.SinceTs;
  }
}

TEST(IteratorOptions, PickTables) {
  // A deeper level: [b0, b9] v1, [c0, c4] v3, [c5, d9] v2, [f0, f9] v4.
  const std::vector<TablePtr> level = {
      MemTable(1, {{"b0", 1}, {"b9", 1}}),
      MemTable(2, {{"c0", 3}, {"c4", 3}}),
      MemTable(3, {{"c5", 2}, {"d9", 2}}),
      MemTable(4, {{"f0", 4}, {"f9", 4}}),
  };
  const struct {
    IteratorOptions o;
    std::vector<uint64_t> want;
  } cases[] = {
      {With(""), {1, 2, 3, 4}},
      {With("", false, 3), {2, 4}},
      {With("c"), {2, 3}},
      {With("c", false, 3), {2}},
      {With("d"), {3}},
      {With("e"), {}},
      {With("g"), {}},
      {With("a"), {}},
      {With("c4", true), {2}},
      {With("c3", true), {}},  // in table 2's range, ruled out by its bloom filter
      {With("f0", true, 5), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IDs(c.o.pickTables(level)), c.want) << Str(c.o.Prefix) << " " << c.o.prefixIsKey << " " << c.o.SinceTs;
  }
}

}  // namespace
}  // namespace kiv::qebdb
