/*
 * Checks lookups, replacement, iteration and reference counting on small lists, then the arena's
 * byte layout and its fatal failures, and last a run of writers and readers at once. Keys pair a
 * user string with a version, and most tests use version 1 throughout so that order depends on the
 * string alone. List returns the creator's reference when a test ends; iterators return their own.
 */
#include "qebdb/skl/skiplist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/y/keys.h"

namespace kiv::qebdb::skl {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(std::string_view user, uint64_t ts) {
  return y::KeyWithTs(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(user.data()), user.size()), ts);
}
std::string Str(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
std::string UserKey(std::span<const uint8_t> k) { return Str(y::ParseKey(k)); }

// The result is a view of s, not a copy, so s must live until Put has encoded it. A temporary in
// the same statement as the Put lasts long enough.
y::ValueStruct Val(const std::string& s, uint8_t meta = 0) {
  return y::ValueStruct{
      .Meta = meta, .Value = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())};
}

// A skiplist released at the end of the test.
struct List {
  explicit List(uint64_t size = 1 << 20) : l(NewSkiplist(size)) {}
  ~List() { l->DecrRef(); }
  Skiplist* operator->() const { return l; }
  Skiplist* l;
};

TEST(Skiplist, Empty) {
  List s;
  EXPECT_TRUE(s->Empty());
  // Allocation starts at 1, and the head reserves 96 bytes plus 7 for alignment: 1 + 103 + 0 + 3 =
  // 107.
  EXPECT_EQ(s->MemSize(), 107u);  // head node at 8 (7 bytes lost), empty key, 3-byte value
  y::ValueStruct v = s->Get(Key("a", 1));
  EXPECT_TRUE(v.Value.empty());
  EXPECT_EQ(v.Version, 0u);
  Iterator it = s->NewIterator();
  it.SeekToFirst();
  EXPECT_FALSE(it.Valid());
  it.SeekToLast();
  EXPECT_FALSE(it.Valid());
  it.Seek(Key("a", 1));
  EXPECT_FALSE(it.Valid());
}

TEST(Skiplist, GetFindsTheNewestVersionAtOrBelow) {
  List s;
  const std::string v5 = "five", v9 = "nine";
  s->Put(Key("k", 5), Val(v5, 1));
  // Put second, but it sorts ahead of version 5.
  s->Put(Key("k", 9), Val(v9, 2));
  s->Put(Key("l", 1), Val("other"));
  EXPECT_FALSE(s->Empty());
  const struct {
    uint64_t ts;
    std::string want;
    uint64_t version;
  } cases[] = {{7, "five", 5}, {5, "five", 5}, {9, "nine", 9}, {100, "nine", 9}, {4, "", 0}};
  for (const auto& c : cases) {
    y::ValueStruct v = s->Get(Key("k", c.ts));
    EXPECT_EQ(Str(v.Value), c.want) << c.ts;
    EXPECT_EQ(v.Version, c.version) << c.ts;
  }
  EXPECT_EQ(s->Get(Key("k", 7)).Meta, 1);
  // The search for "j" stops at the first "k" entry, which the user key check turns down.
  EXPECT_TRUE(s->Get(Key("j", 7)).Value.empty());
}

TEST(Skiplist, SameInternalKeyReplacesTheValueInPlace) {
  List s;
  s->Put(Key("k", 3), Val("first"));
  const uint64_t before = s->MemSize();
  const std::string second = "second!";
  s->Put(Key("k", 3), Val(second));
  // Only the new encoded value is added: no second node and no second copy of the key.
  EXPECT_EQ(s->MemSize() - before, Val(second).EncodedSize());
  EXPECT_EQ(Str(s->Get(Key("k", 3)).Value), "second!");
  Iterator it = s->NewIterator();
  int n = 0;
  for (it.SeekToFirst(); it.Valid(); it.Next()) ++n;
  EXPECT_EQ(n, 1);
}

TEST(Skiplist, IteratorMoves) {
  List s;
  // Inserted out of order, so the walks below show that the links sort them.
  for (const char* k : {"c", "a", "b"}) s->Put(Key(k, 1), Val(std::string("v") + k));
  Iterator it = s->NewIterator();
  it.Seek(Key("b", 1));
  ASSERT_TRUE(it.Valid());
  EXPECT_EQ(UserKey(it.Key()), "b");
  EXPECT_EQ(Str(it.Value().Value), "vb");
  // "bb" is absent and falls between "b" and "c", so the search steps back to "b"; the exact key
  // below stays where it is.
  it.SeekForPrev(Key("bb", 1));
  ASSERT_TRUE(it.Valid());
  EXPECT_EQ(UserKey(it.Key()), "b");
  it.SeekForPrev(Key("b", 1));
  EXPECT_EQ(UserKey(it.Key()), "b");
  it.Seek(Key("a", 1));
  // Stepping back from the first key leaves the iterator invalid rather than on the head.
  it.Prev();
  EXPECT_FALSE(it.Valid());
  it.SeekToLast();
  EXPECT_EQ(UserKey(it.Key()), "c");
  it.Prev();
  EXPECT_EQ(UserKey(it.Key()), "b");
  it.Seek(Key("d", 1));
  EXPECT_FALSE(it.Valid());
  // "0" sorts before "a", so no key is at or below it.
  it.SeekForPrev(Key("0", 1));
  EXPECT_FALSE(it.Valid());

  for (bool reversed : {false, true}) {
    std::unique_ptr<UniIterator> u = s->NewUniIterator(reversed);
    std::string order;
    for (u->Rewind(); u->Valid(); u->Next()) order += UserKey(u->Key());
    EXPECT_EQ(order, reversed ? "cba" : "abc");
    // In the gap between "b" and "c" the direction decides: forward takes the next key up,
    // reversed the next one down.
    u->Seek(Key("bb", 1));
    ASSERT_TRUE(u->Valid());
    EXPECT_EQ(UserKey(u->Key()), reversed ? "b" : "c");
    EXPECT_TRUE(u->Close());
  }
}

TEST(Skiplist, LastReferenceRunsOnCloseOnce) {
  int closed = 0;
  Skiplist* s = NewSkiplist(1 << 16);
  s->OnClose = [&] { ++closed; };
  s->Put(Key("a", 1), Val("x"));
  Iterator it = s->NewIterator();
  // The count goes from 2 to 1, so the list and its arena stay readable through the iterator.
  s->DecrRef();  // the iterator still holds one
  EXPECT_EQ(closed, 0);
  it.SeekToFirst();
  EXPECT_EQ(Str(it.Value().Value), "x");
  // This drops the last reference and deletes the list; s must not be used from here on.
  ASSERT_TRUE(it.Close());
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(it.Close());  // idempotent
  EXPECT_EQ(closed, 1);
}

TEST(Arena, NodeLayout) {
  Arena a(1024);
  const Bytes key = Key("key", 1);
  const std::string value = "value";
  const y::ValueStruct v = Val(value);
  const uint64_t before = a.size();
  const uint32_t node = a.putNode(1, key, v);
  // A height-1 node takes 20 bytes plus up to 7 of alignment, then the key
  // and the value follow.
  EXPECT_EQ(a.size() - before, 20 + 7 + key.size() + v.EncodedSize());
  EXPECT_EQ(node % 8, 0u);
  EXPECT_EQ(a.height(node), 1);
  EXPECT_EQ(Bytes(a.key(node).begin(), a.key(node).end()), key);
  // The reservation starts at 1 and is 20 + 7 bytes before the key, so the key begins at 28. The
  // node is aligned to 8 and its 20 bytes end at 28, just touching the key.
  EXPECT_LE(node + 20, static_cast<uint32_t>(a.key(node).data() - a.at(0)));
  const uint64_t word = a.value(node).load();
  EXPECT_EQ(word >> 32, v.EncodedSize());
  // The value sits right behind the key.
  EXPECT_EQ(a.at(static_cast<uint32_t>(word)), a.key(node).data() + key.size());
}

TEST(SkiplistDeathTest, InvariantFailuresStop) {
  // This style runs the test binary afresh for the child instead of relying on a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The head already takes 107 of the 200 bytes, and each put needs at least 27 for its node
  // besides key and value, so the arena runs out within a few puts.
  EXPECT_EXIT(
      {
        Skiplist* s = NewSkiplist(200);
        for (int i = 0; i < 100; ++i) s->Put(Key("key" + std::to_string(i), 1), Val("value"));
      },
      testing::ExitedWithCode(1), "Arena too small, toWrite:[0-9]+ newTotal:[0-9]+ limit:200");
  // A new iterator stands on no node until it is moved, so Next fails its check.
  EXPECT_EXIT(
      {
        Skiplist* s = NewSkiplist(1 << 12);
        Iterator it = s->NewIterator();
        it.Next();
      },
      testing::ExitedWithCode(1), "Assert failed");
}

// Writers insert disjoint and shared keys while readers iterate and look
// up: readers always see a sorted list and only complete values; at the
// end every key is present once with one of the values written for it.
TEST(Skiplist, ConcurrentWritersAndReaders) {
  constexpr int writers = 8, readers = 4, perWriter = 3000, shared = 500;
  // Replaced values and nodes that lost a race are not reclaimed, so the arena needs room for
  // every write, not just for the final keys.
  List s(64 << 20);
  // The value names its writer and index, so a reader can tell which write it came from.
  auto valueOf = [](int w, int i) { return "w" + std::to_string(w) + "-" + std::to_string(i); };
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < perWriter; ++i) {
        const std::string v = valueOf(w, i);
        s->Put(Key("own-" + std::to_string(w) + "-" + std::to_string(i), 1), Val(v));
        // Every writer also races on the same shared keys.
        if (i < shared) s->Put(Key("shared-" + std::to_string(i), 1), Val(v));
      }
    });
  }
  std::atomic<long> reads{0};
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      Iterator it = s->NewIterator();
      while (!stop.load()) {
        Bytes prev;
        for (it.SeekToFirst(); it.Valid(); it.Next()) {
          const auto k = it.Key();
          if (!prev.empty()) {
            // Strictly less also rules out a key seen twice. A failed assertion returns from this
            // lambda only, ending this reader.
            ASSERT_LT(y::CompareKeys(prev, k), 0);
          }
          prev.assign(k.begin(), k.end());
          const std::string v = Str(it.Value().Value);
          ASSERT_EQ(v[0], 'w');
          ++reads;
        }
        const std::string probe = "own-" + std::to_string(r) + "-7";
        y::ValueStruct v = s->Get(Key(probe, 1));
        // The writer may not have got to this key yet, so empty is accepted; once present, the
        // value must be whole.
        if (!v.Value.empty()) {
          ASSERT_EQ(Str(v.Value), valueOf(r, 7));
        }
      }
    });
  }
  // Writers are joined first because readers loop until stop is set, and it is set only when all
  // writes are done.
  for (int w = 0; w < writers; ++w) threads[w].join();
  stop = true;
  for (size_t t = writers; t < threads.size(); ++t) threads[t].join();
  EXPECT_GT(reads.load(), 0);

  Iterator it = s->NewIterator();
  int n = 0;
  for (it.SeekToFirst(); it.Valid(); it.Next()) ++n;
  // 8 * 3000 own keys plus 500 shared ones make 24500; a shared key linked twice would raise the
  // count.
  EXPECT_EQ(n, writers * perWriter + shared);
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < perWriter; i += 97) {
      y::ValueStruct v = s->Get(Key("own-" + std::to_string(w) + "-" + std::to_string(i), 1));
      ASSERT_EQ(Str(v.Value), valueOf(w, i));
      ASSERT_EQ(v.Version, 1u);
    }
  }
  for (int i = 0; i < shared; ++i) {
    const std::string v = Str(s->Get(Key("shared-" + std::to_string(i), 1)).Value);
    // Any writer may have won the race, so only the part from the dash on is compared: "w3-12"
    // gives "-12".
    ASSERT_EQ(v.substr(v.find('-')), "-" + std::to_string(i)) << v;
  }
}

}  // namespace
}  // namespace kiv::qebdb::skl
