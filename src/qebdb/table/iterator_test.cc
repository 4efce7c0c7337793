/*
 * Exercises the block, table, merge and concat iterators on small tables and memtables whose
 * contents are written out or drawn at random. Make builds a table and Drain turns an iterator's
 * whole output into strings that can be compared with an expected list. References are part of
 * what is tested: a table from Make starts with one, iterators add theirs, and a test closes its
 * iterators before it drops its own. The random merge test has no fixed expectation; it compares
 * two merges of equal data through NewestAt.
 */
#include "qebdb/table/iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qebdb/skl/skiplist.h"
#include "qebdb/table/concat_iterator.h"
#include "qebdb/table/merge_iterator.h"
#include "qebdb/table/test_helpers.h"

namespace kiv::qebdb::table {
namespace {

using namespace testing;

// A table of (user key, version, value) entries, in memory.
TablePtr Make(const std::vector<std::tuple<std::string, uint64_t, std::string>>& entries, uint64_t id,
              int blockSize = 4096) {
  Options o = PlainOptions(blockSize);
  auto b = NewTableBuilder(o);
  // Entries go in as listed, so callers give them in key order with newer versions first, as in
  // k@5 before k@3.
  for (const auto& [k, ts, v] : entries) b->Add(Key(k, ts), Val(v), 0);
  auto t = OpenInMemoryTable(b->Finish(), id, o);
  b->Close();
  EXPECT_TRUE(t.has_value());
  return *t;
}

// "user@version=value" of every entry.
std::vector<std::string> Drain(y::Iterator& it) {
  std::vector<std::string> out;
  for (it.Rewind(); it.Valid(); it.Next()) {
    out.push_back(Str(y::ParseKey(it.Key())) + "@" + std::to_string(y::ParseTs(it.Key())) + "=" +
                  Str(it.Value().Value));
  }
  // Valid is false after a failure as well as at the end of the data, so only Err tells a full
  // read from one cut short.
  EXPECT_TRUE(it.Err().has_value());
  return out;
}

TEST(TableIterator, SeekEdges) {
  // Block size 32 puts every entry in a block of its own.
  TablePtr t = Make({{"b", 1, "1"}, {"d", 1, "2"}, {"f", 1, "3"}}, 1, 32);
  ASSERT_EQ(t->offsetsLength(), 3);
  auto fwd = t->NewIterator(0);
  // The last block is searched and holds only f, and there is no block after it.
  fwd->Seek(Key("g", 1));
  EXPECT_FALSE(fwd->Valid());
  // The search starts in b's block, finds nothing at or above c there, and must go on to d's
  // block.
  fwd->Seek(Key("c", 1));  // between two blocks
  ASSERT_TRUE(fwd->Valid());
  EXPECT_EQ(Str(fwd->Key()), Str(Key("d", 1)));
  fwd->Seek(Key("a", 1));
  ASSERT_TRUE(fwd->Valid());
  EXPECT_EQ(Str(fwd->Key()), Str(Key("b", 1)));

  auto rev = t->NewIterator(REVERSED);
  // The forward search lands on b, and stepping back from the first entry leaves the table.
  rev->Seek(Key("a", 1));
  EXPECT_FALSE(rev->Valid());
  // The forward search runs off the end, and the step back must still find f.
  rev->Seek(Key("z", 1));
  ASSERT_TRUE(rev->Valid());
  EXPECT_EQ(Str(rev->Key()), Str(Key("f", 1)));
  rev->Seek(Key("d", 1));
  ASSERT_TRUE(rev->Valid());
  EXPECT_EQ(Str(rev->Key()), Str(Key("d", 1)));
  // Lands on f, then steps back across a block border to d; an exact match, as for d above, does
  // not step back.
  rev->Seek(Key("e", 1));
  ASSERT_TRUE(rev->Valid());
  EXPECT_EQ(Str(rev->Key()), Str(Key("d", 1)));
  rev->Next();
  ASSERT_TRUE(rev->Valid());
  EXPECT_EQ(Str(rev->Key()), Str(Key("b", 1)));
  rev->Next();
  EXPECT_FALSE(rev->Valid());
  ASSERT_TRUE(fwd->Close().has_value());
  ASSERT_TRUE(rev->Close().has_value());
  // Both iterators have given back their references, which leaves the one from Make.
  EXPECT_EQ(t->Ref(), 1);
  ASSERT_TRUE(t->DecrRef().has_value());
}

TEST(TableIterator, ValueCopyOutlivesTheIterator) {
  TablePtr t = Make({{"a", 1, "hello"}}, 1);
  std::vector<uint8_t> buf;
  y::ValueStruct v;
  {
    auto it = t->NewIterator(0);
    it->Rewind();
    v = it->ValueCopy(buf);
    ASSERT_TRUE(it->Close().has_value());
  }
  // The iterator is closed and the table released before v is read, so its bytes must come from
  // buf.
  ASSERT_TRUE(t->DecrRef().has_value());
  EXPECT_EQ(Str(v.Value), "hello");
}

TEST(BlockIterator, EndsOnBothSides) {
  TablePtr t = Make({{"a", 1, "1"}, {"b", 1, "2"}}, 1);
  auto b = t->block(0, false);
  ASSERT_TRUE(b.has_value());
  blockIterator bi;
  // The iterator takes over the reference that block returned, and close below gives it back.
  bi.setBlock(std::move(*b));
  bi.setIdx(-1);
  EXPECT_TRUE(bi.atEnd());
  bi.setIdx(bi.entries());
  EXPECT_TRUE(bi.atEnd());
  // Entry 1 is decoded before entry 0, so the base key has to be fetched from the first entry on
  // demand.
  bi.setIdx(1);
  ASSERT_TRUE(bi.valid());
  EXPECT_EQ(Str(bi.key()), Str(Key("b", 1)));
  bi.setIdx(0);
  ASSERT_TRUE(bi.valid());
  EXPECT_EQ(Str(bi.key()), Str(Key("a", 1)));
  bi.close();
  ASSERT_TRUE(t->DecrRef().has_value());
}

TEST(MergeIterator, NoneAndOneInput) {
  EXPECT_EQ(NewMergeIterator({}, false), nullptr);
  TablePtr t = Make({{"a", 1, "1"}}, 1);
  std::unique_ptr<y::Iterator> only = t->NewIterator(0);
  y::Iterator* raw = only.get();
  std::vector<std::unique_ptr<y::Iterator>> one;
  one.push_back(std::move(only));
  auto m = NewMergeIterator(std::move(one), false);
  // A single input comes back as it is, with no merge iterator around it.
  EXPECT_EQ(m.get(), raw);
  ASSERT_TRUE(m->Close().has_value());
  ASSERT_TRUE(t->DecrRef().has_value());
}

// Three inputs holding the same internal key: the first one's value wins,
// forward and reverse; versions of one key are distinct keys.
TEST(MergeIterator, PrecedenceWithThreeInputs) {
  for (bool reverse : {false, true}) {
    TablePtr a = Make({{"k", 5, "a5"}, {"m", 1, "a-m"}}, 1);
    TablePtr b = Make({{"k", 5, "b5"}, {"k", 3, "b3"}, {"z", 1, "b-z"}}, 2);
    // The third input is a memtable: any iterator kind merges.
    skl::Skiplist* sl = skl::NewSkiplist(1 << 20);
    // The puts need not be in key order, as the skiplist sorts them; a@9 is put last and read
    // first.
    sl->Put(Key("k", 5), Val("c5"));
    sl->Put(Key("k", 3), Val("c3"));
    sl->Put(Key("a", 9), Val("c-a"));
    std::vector<std::unique_ptr<y::Iterator>> in;
    const int opt = reverse ? REVERSED : 0;
    in.push_back(a->NewIterator(opt));
    in.push_back(b->NewIterator(opt));
    in.push_back(sl->NewUniIterator(reverse));
    auto m = NewMergeIterator(std::move(in), reverse);
    // Eight entries go in and five come out: k@5 is in all three inputs and keeps a5, and k@3 is
    // in the last two and keeps b3.
    std::vector<std::string> want = {"a@9=c-a", "k@5=a5", "k@3=b3", "m@1=a-m", "z@1=b-z"};
    if (reverse) std::reverse(want.begin(), want.end());
    EXPECT_EQ(Drain(*m), want) << reverse;
    // Newer versions sort first, so k@4 falls between k@5 and k@3: going forward the next entry is
    // k@3, in reverse it is k@5.
    m->Seek(Key("k", 4));
    ASSERT_TRUE(m->Valid());
    EXPECT_EQ(Str(m->Key()), Str(Key("k", reverse ? 5 : 3)));
    EXPECT_EQ(Str(m->Value().Value), reverse ? "a5" : "b3");
    ASSERT_TRUE(m->Close().has_value());
    sl->DecrRef();
    EXPECT_EQ(a->Ref(), 1);
    ASSERT_TRUE(a->DecrRef().has_value());
    ASSERT_TRUE(b->DecrRef().has_value());
  }
}

// What a forward reader of the newest versions at readTs takes from a
// merge, from the current position on: per user key, the first entry at or
// below readTs.
std::vector<std::string> NewestAt(y::Iterator& it, uint64_t readTs) {
  std::vector<std::string> out;
  std::string last;
  bool any = false;
  for (; it.Valid(); it.Next()) {
    const std::string user = Str(y::ParseKey(it.Key()));
    // With readTs 4 and k@5, k@3, k@1, the first is too new, k@3 is taken and k@1 is skipped as
    // the same user key. The any flag keeps the empty initial value of last from matching an empty
    // user key.
    if (y::ParseTs(it.Key()) > readTs || (any && user == last)) continue;
    out.push_back(user + "@" + std::to_string(y::ParseTs(it.Key())) + "=" + Str(it.Value().Value));
    last = user;
    any = true;
  }
  EXPECT_TRUE(it.Err().has_value());
  return out;
}

// Random versions of a few keys in tables and memtables: a merge that
// passes over older versions gives that reader the same entries, after a
// rewind and after seeks, and leaves out only entries it would skip; in
// reverse it changes nothing.
TEST(MergeIterator, PassingOverOlderVersionsKeepsWhatTheReaderTakes) {
  // With a fixed seed the engine yields the same numbers on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  int passedOver = 0;
  for (int round = 0; round < 200; ++round) {
    const int inputs = 2 + static_cast<int>(rng() % 5);
    const uint64_t readTs = 1 + rng() % 12;
    std::vector<std::map<std::pair<std::string, uint64_t>, std::string, std::less<>>> data(inputs);
    for (auto& in : data) {
      for (int n = 1 + static_cast<int>(rng() % 9); n > 0; --n) {
        const std::string user(1, static_cast<char>('a' + rng() % 5));
        const uint64_t ts = 1 + rng() % 12;
        // A repeated draw overwrites, so an input holds a key and version once. The value ends in
        // the input's index, as in a7/2, so a wrong choice between inputs shows up in the output.
        in[{user, ts}] = user + std::to_string(ts) + "/" + std::to_string(&in - data.data());
      }
    }
    std::vector<TablePtr> tables;
    std::vector<skl::Skiplist*> lists;
    auto build = [&](bool reverse) {
      std::vector<std::unique_ptr<y::Iterator>> in;
      for (size_t i = 0; i < data.size(); ++i) {
        // Versions of one key come newest first, as the store orders them.
        std::vector<std::tuple<std::string, uint64_t, std::string>> sorted;
        for (const auto& [k, v] : data[i]) sorted.emplace_back(k.first, k.second, v);
        // The map holds versions in rising order, but tables need them newest first, so the
        // entries are sorted again by their encoded keys.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
          return Str(Key(std::get<0>(a), std::get<1>(a))) < Str(Key(std::get<0>(b), std::get<1>(b)));
        });
        // Inputs alternate between tables and memtables, and with at least two inputs each merge
        // has both kinds.
        if (i % 2 == 0) {
          tables.push_back(Make(sorted, tables.size() + 1));
          in.push_back(tables.back()->NewIterator(reverse ? REVERSED : 0));
        } else {
          lists.push_back(skl::NewSkiplist(1 << 20));
          for (const auto& [k, ts, v] : sorted) lists.back()->Put(Key(k, ts), Val(v));
          in.push_back(lists.back()->NewUniIterator(reverse));
        }
      }
      return NewMergeIterator(std::move(in), reverse);
    };
    // Each call of build makes its own tables and lists from the same data, so the two merges
    // share no state.
    auto all = build(false), passing = build(false);
    PassOverOlderVersions(passing.get(), readTs);
    const std::vector<std::string> full = Drain(*all);
    const std::vector<std::string> kept = Drain(*passing);
    // What is kept is what was there, in order, less some entries.
    EXPECT_TRUE(std::includes(full.begin(), full.end(), kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      // In b@12=b12/0 the user key is the first character and the version starts at index 2, where
      // stoull stops at the equals sign. The comparison must follow the encoded keys, in which b@3
      // comes before b@1, because includes needs both ranges sorted by it.
      return Str(Key(a.substr(0, 1), std::stoull(a.substr(2)))) < Str(Key(b.substr(0, 1), std::stoull(b.substr(2))));
    })) << round;
    passedOver += static_cast<int>(full.size() - kept.size());
    all->Rewind();
    passing->Rewind();
    EXPECT_EQ(NewestAt(*passing, readTs), NewestAt(*all, readTs)) << round;
    // User keys run from a to e, so f also covers a seek past all the data.
    for (char c = 'a'; c <= 'f'; ++c) {
      const Bytes at = Key(std::string(1, c), readTs);
      all->Seek(at);
      passing->Seek(at);
      EXPECT_EQ(NewestAt(*passing, readTs), NewestAt(*all, readTs)) << round << " " << c;
    }
    auto back = build(true), backPassing = build(true);
    PassOverOlderVersions(backPassing.get(), readTs);
    // In reverse the full outputs must match, not only what the reader would take.
    EXPECT_EQ(Drain(*backPassing), Drain(*back)) << round;
    // The merges hold references to the lists and tables, so they are closed before the test drops
    // its own.
    for (auto* m : {all.get(), passing.get(), back.get(), backPassing.get()}) ASSERT_TRUE(m->Close().has_value());
    for (auto* l : lists) l->DecrRef();
    for (auto& t : tables) ASSERT_TRUE(t->DecrRef().has_value());
  }
  // The fixture holds older versions to pass over.
  EXPECT_GT(passedOver, 200);
}

TEST(ConcatIterator, EmptyAndOutOfRange) {
  // With no tables, rewinding and seeking must both end at once instead of reaching for a first
  // table.
  ConcatIterator none({}, 0);
  none.Rewind();
  EXPECT_FALSE(none.Valid());
  none.Seek(Key("a", 1));
  EXPECT_FALSE(none.Valid());
  ASSERT_TRUE(none.Close().has_value());

  TablePtr t1 = Make({{"b", 1, "1"}, {"c", 1, "2"}}, 1);
  TablePtr t2 = Make({{"e", 1, "3"}}, 2);
  TablePtr t3 = Make({{"g", 1, "4"}, {"h", 1, "5"}}, 3);
  {
    ConcatIterator fwd({t1, t2, t3}, 0);
    // One reference is from Make and one is the concat iterator's.
    EXPECT_EQ(t1->Ref(), 2);
    EXPECT_EQ(Drain(fwd), (std::vector<std::string>{"b@1=1", "c@1=2", "e@1=3", "g@1=4", "h@1=5"}));
    fwd.Seek(Key("z", 1));
    EXPECT_FALSE(fwd.Valid());
    // d lies between c, the last key of t1, and e, the first of t2, so the seek must move on to
    // the second table.
    fwd.Seek(Key("d", 1));
    ASSERT_TRUE(fwd.Valid());
    EXPECT_EQ(Str(fwd.Key()), Str(Key("e", 1)));
    ConcatIterator rev({t1, t2, t3}, REVERSED);
    EXPECT_EQ(Drain(rev), (std::vector<std::string>{"h@1=5", "g@1=4", "e@1=3", "c@1=2", "b@1=1"}));
    rev.Seek(Key("a", 1));
    EXPECT_FALSE(rev.Valid());
    // f falls in the gap before t3, so in reverse the answer is the last entry of t2.
    rev.Seek(Key("f", 1));
    ASSERT_TRUE(rev.Valid());
    EXPECT_EQ(Str(rev.Key()), Str(Key("e", 1)));
    ASSERT_TRUE(fwd.Close().has_value());
    ASSERT_TRUE(rev.Close().has_value());
  }
  EXPECT_EQ(t1->Ref(), 1);
  for (auto& t : {t1, t2, t3}) ASSERT_TRUE(t->DecrRef().has_value());
}

// A table whose release fails (its file went behind its back): the others
// are still released, and the first failure is the result.
TEST(ConcatIterator, CloseReleasesEveryTableAfterAFailure) {
  TempDir dir;
  const Bytes image = BuildImage(PlainOptions(), 3);
  std::vector<TablePtr> tables;
  for (uint64_t id : {1, 2, 3}) {
    auto t = OpenBytes(dir.File(id), image, PlainOptions());
    ASSERT_TRUE(t.has_value()) << t.error().message();
    tables.push_back(*t);
  }
  ConcatIterator it(tables, 0);
  for (const TablePtr& t : tables) ASSERT_TRUE(t->DecrRef().has_value());  // the iterator's are the last
  std::filesystem::remove(dir.File(1));
  // Two files are gone so that two releases fail; the error must name file 1, which shows that the
  // later failure does not replace the first.
  std::filesystem::remove(dir.File(2));
  auto r = it.Close();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find(dir.File(1)), std::string::npos) << r.error().message();
  // File 3 is deleted only when its table's last reference goes, so its absence shows that Close
  // went on after the failures.
  EXPECT_FALSE(std::filesystem::exists(dir.File(3)));
  // The shared pointers in tables keep the objects alive, so the count can still be read at zero.
  for (const TablePtr& t : tables) EXPECT_EQ(t->Ref(), 0);
}

}  // namespace
}  // namespace kiv::qebdb::table
