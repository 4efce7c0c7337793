/*
 * Builds tables from known entries, opens them from a file or from memory, and compares what they
 * return with a sorted map holding the same entries. The map's lower and upper bounds say where a
 * forward or reverse seek must land, so one check serves every compression, encryption and block
 * size tried. The other tests pin down single behaviours: file names, key splits, the bloom
 * filter, cached blocks, checksum modes and refused opens. Block and bloom filter counters are
 * shared by the whole process, so tests compare them with a value read earlier. Cache changes are
 * applied in the background, which is why Wait comes before a look into a cache.
 */
#include "qebdb/table/table.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "qebdb/table/filename.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/test_helpers.h"
#include "qebdb/y/bloom.h"
#include "qebdb/y/published.h"

namespace kiv::qebdb::table {
namespace {

using namespace testing;

// What the model expects back for one versioned key. The version is part of the map key, so two
// versions of a user key are two entries.
struct Entry {
  uint8_t meta = 0, userMeta = 0;
  uint64_t expires = 0;
  std::string value;
};
// Orders the map as the table orders its keys. With the plain byte order of vectors, the expected
// seek results could differ from the table's order.
struct KeyLess {
  bool operator()(const Bytes& a, const Bytes& b) const { return y::CompareKeys(a, b) < 0; }
};
using Model = std::map<Bytes, Entry, KeyLess>;

// Keys of varied lengths sharing prefixes, some with several versions;
// values of varied sizes and one far larger than any block.
Model MakeModel() {
  Model m;
  // The fixed seed gives the same model in each run, so a failure can be repeated.
  std::mt19937 rng(17);
  for (int i = 0; i < 1200; ++i) {
    // Ten neighbouring numbers share a directory-like prefix, and the run of x varies the length:
    // 23 gives user/2/xx23. Numeric order is therefore not key order; the map does the sorting.
    std::string user = "user/" + std::to_string(i / 10) + "/" + std::string(i % 7, 'x') + std::to_string(i);
    // Every third user key gets versions 10, 17 and 24, the others only 10. That makes 400 * 3 +
    // 800 = 2000 entries with a highest version of 24, the default that CheckAgainstModel expects.
    const int versions = i % 3 == 0 ? 3 : 1;
    for (int v = 0; v < versions; ++v) {
      Entry e;
      e.meta = static_cast<uint8_t>(rng() % 4);
      e.userMeta = static_cast<uint8_t>(rng());
      e.expires = i % 5 == 0 ? 0 : 1700000000 + rng() % 1000;
      // Lengths run from 0 to 149, so an empty value is possible. The 10000 bytes at 600 exceed
      // even the 4096 block size, so an entry must be able to outgrow its block.
      const size_t len = i == 600 ? 10000 : rng() % 150;
      // A random byte at every eleventh place breaks up a repeating a-to-e pattern, which leaves
      // the compressors something to shrink without making the values uniform.
      for (size_t j = 0; j < len; ++j) e.value.push_back(static_cast<char>(j % 11 == 0 ? rng() : 'a' + j % 5));
      m[Key(user, 10 + static_cast<uint64_t>(v) * 7)] = e;
    }
  }
  return m;
}

// Validity is asserted first because the key and value may be read only from a valid iterator. A
// failed ASSERT leaves just this helper, so the caller's loop goes on; the where text tells which
// step failed.
void ExpectEntry(Iterator& it, const Model::const_iterator& want, const std::string& where) {
  ASSERT_TRUE(it.Valid()) << where;
  ASSERT_EQ(Str(it.Key()), Str(want->first)) << where;
  const y::ValueStruct v = it.Value();
  EXPECT_EQ(v.Meta, want->second.meta) << where;
  EXPECT_EQ(v.UserMeta, want->second.userMeta) << where;
  EXPECT_EQ(v.ExpiresAt, want->second.expires) << where;
  ASSERT_EQ(Str(v.Value), want->second.value) << where;
}

// Probe keys: every stored key, keys between them, before the first and
// after the last.
std::vector<Bytes> Probes(const Model& m) {
  std::vector<Bytes> p;
  int i = 0;
  for (const auto& [k, e] : m) {
    // The counter goes up here, so this test sees the key's index from 0 and the tests below see
    // it from 1. The different divisors spread the kinds of probe over different keys.
    if (i++ % 5 == 0) p.push_back(k);
    // The steps below treat the last 8 bytes as the version, so a shorter key can't be taken
    // apart.
    if (k.size() < 8) continue;
    Bytes between = k;
    // Inserting before the 8 version bytes lengthens the user key and leaves the version alone:
    // user/0/0 becomes user/0/0!, which is not stored.
    between.insert(between.end() - 8, '!');
    if (i % 7 == 0) p.push_back(between);
    // Half the user key, and the whole one at a version above and below
    // every stored one.
    const auto user = y::ParseKey(k);
    if (i % 11 == 0) p.push_back(y::KeyWithTs(user.first(user.size() / 2), 3));
    if (i % 13 == 0) p.push_back(y::KeyWithTs(user, 1000));
    if (i % 13 == 1) p.push_back(y::KeyWithTs(user, 0));
  }
  p.push_back(Key("", 1));
  p.push_back(Key("zzzz", 1));
  // A bare prefix of the model's user keys, itself not stored: the seek has to settle on a
  // neighbour.
  p.push_back(Key("user/", 0));
  return p;
}

// Seeks come first, while the table's blocks are read for seeks.
void CheckAgainstModel(const TablePtr& t, const Model& m, uint64_t maxVersion = 24) {
  // The first and last map entries must be the table's bounds, versions included, since the whole
  // keys are compared.
  ASSERT_EQ(Str(t->Smallest()), Str(m.begin()->first));
  ASSERT_EQ(Str(t->Biggest()), Str(m.rbegin()->first));
  EXPECT_EQ(t->KeyCount(), m.size());
  EXPECT_EQ(t->MaxVersion(), maxVersion);

  // Both iterators stay open over all probes, so each seek starts from wherever the last one
  // ended, including past the end. A seek must not depend on that earlier position.
  auto fwd = t->NewIterator(0);
  auto rev = t->NewIterator(REVERSED);
  for (const Bytes& p : Probes(m)) {
    const std::string where = "seek " + Str(p);
    fwd->Seek(p);
    // A forward seek lands on the first key at or above the probe, which is what lower_bound
    // finds.
    auto lb = m.lower_bound(p);
    if (lb == m.end()) {
      EXPECT_FALSE(fwd->Valid()) << where;
      // Err returns a Result, so has_value means no error: running off the end is not a failure.
      EXPECT_TRUE(fwd->Err().has_value()) << where;
    } else {
      ExpectEntry(*fwd, lb, where);
    }
    rev->Seek(p);
    // A reverse seek lands on the last key at or below the probe, the one just before upper_bound.
    // When upper_bound is the first key, nothing lies at or below the probe and the iterator must
    // be invalid.
    auto ub = m.upper_bound(p);
    if (ub == m.begin()) {
      EXPECT_FALSE(rev->Valid()) << where;
    } else {
      ExpectEntry(*rev, std::prev(ub), "reverse " + where);
    }
  }
  ASSERT_TRUE(fwd->Close().has_value());
  ASSERT_TRUE(rev->Close().has_value());

  {
    auto it = t->NewIterator(0);
    auto want = m.begin();
    // The model drives the loop, so a table that ends early fails inside ExpectEntry; the check
    // for invalidity after the loop catches surplus entries.
    for (it->Rewind(); want != m.end(); it->Next(), ++want) ExpectEntry(*it, want, "forward scan");
    EXPECT_FALSE(it->Valid());
    EXPECT_TRUE(it->Err().has_value());
    ASSERT_TRUE(it->Close().has_value());
  }
  {
    auto it = t->NewIterator(REVERSED);
    auto want = m.end();
    // The model's end is no entry, so want steps back before each comparison, and the loop stops
    // once the first entry has been compared.
    for (it->Rewind(); want != m.begin(); it->Next()) ExpectEntry(*it, --want, "reverse scan");
    EXPECT_FALSE(it->Valid());
    ASSERT_TRUE(it->Close().has_value());
  }
}

using ModelParam = std::tuple<options::CompressionType, bool, int>;
// The parameters are compression, encryption and block size.
class TableModel : public ::testing::TestWithParam<ModelParam> {};

TEST_P(TableModel, BuiltTablesReadBackAsWritten) {
  const auto [compression, encrypted, blockSize] = GetParam();
  // Static, so the parameter combinations that run in one process share one model instead of
  // building it again.
  static const Model m = MakeModel();
  Options o = PlainOptions(blockSize);
  o.Compression = compression;
  o.ZSTDCompressionLevel = 3;
  if (encrypted) o.DataKey = TestDataKey();
  o.BlockCache = *NewBlockCache({.num_counters = 10000, .max_cost = 4 << 20});
  // Encrypted tables: with an index cache at 4096, without one at 64.
  if (encrypted && blockSize == 4096) o.IndexCache = *NewIndexCache({.num_counters = 100, .max_cost = 1 << 20});
  // The small block size runs with checks at opening and at each block read, the large one with
  // none, so reading is tried both ways.
  o.ChkMode = blockSize == 64 ? options::OnTableAndBlockRead : options::NoVerification;

  TempDir dir;
  const std::string name = dir.File(42);
  {
    auto b = NewTableBuilder(o);
    // The map hands the entries to the builder already in key order.
    for (const auto& [k, e] : m) {
      y::ValueStruct v{.Meta = e.meta, .UserMeta = e.userMeta, .ExpiresAt = e.expires, .Value = AsBytes(e.value)};
      b->Add(k, v, 0);
    }
    auto created = CreateTable(name, *b);
    b->Close();
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ((*created)->ID(), 42u);
    EXPECT_EQ((*created)->KeyID(), encrypted ? 7u : 0u);
    CheckAgainstModel(*created, m);
    // Closing, unlike DecrRef, keeps the file, which is opened again below; -1 asks for no
    // truncation.
    ASSERT_TRUE((*created)->CloseTable(-1).has_value());
  }
  // Reopened from the file, read-only.
  auto f = mmap::OpenMmapFile(name, O_RDONLY, 0);
  ASSERT_TRUE(f.has_value());
  // The reopened table has the same id, and so the same cache keys, as the one just closed. A new
  // cache makes sure its blocks come from the file and not from the earlier run.
  o.BlockCache = *NewBlockCache({.num_counters = 10000, .max_cost = 4 << 20});
  auto t = OpenTable(std::move(f->File), o);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ((*t)->Filename(), name);
  EXPECT_EQ((*t)->CompressionType(), compression);
  CheckAgainstModel(*t, m);
  ASSERT_TRUE((*t)->VerifyChecksum().has_value());
  ASSERT_TRUE((*t)->DecrRef().has_value());
  EXPECT_FALSE(std::filesystem::exists(name));

  // The same image in memory.
  auto b = NewTableBuilder(o);
  for (const auto& [k, e] : m) {
    y::ValueStruct v{.Meta = e.meta, .UserMeta = e.userMeta, .ExpiresAt = e.expires, .Value = AsBytes(e.value)};
    b->Add(k, v, 0);
  }
  // Id 43 differs from the file's 42 because both tables use the same caches, where entries are
  // told apart by table id.
  auto mem = OpenInMemoryTable(b->Finish(), 43, o);
  b->Close();
  ASSERT_TRUE(mem.has_value()) << mem.error().message();
  EXPECT_TRUE((*mem)->IsInmemory());
  CheckAgainstModel(*mem, m);
  ASSERT_TRUE((*mem)->DecrRef().has_value());
}

// Three compressions, encryption off and on, and two block sizes make 3 * 2 * 2 = 12 runs.
INSTANTIATE_TEST_SUITE_P(AllKinds, TableModel,
                         ::testing::Combine(::testing::Values(options::None, options::Snappy, options::ZSTD),
                                            ::testing::Bool(), ::testing::Values(64, 4096)));

// Seeks compare numbers made of eight bytes past the prefix every key of a
// block (or every base key of a table) shares, and full keys only on a tie.
// These key sets put the edges of that under the seeks: bytes 0x00 and
// 0xff, user keys shorter than eight bytes or empty, a long prefix shared
// by every key, and keys that agree on eight bytes and differ after them.
TEST(Table, SeeksOverEdgeKeysAgreeWithTheModel) {
  auto edgeKeys = [](std::string prefix) {
    Model m;
    std::mt19937 rng(5);
    // 0x7f and 0x80 lie on either side of the sign bit: comparing bytes as signed would put 0x80
    // first and break the order.
    const char alphabet[] = {'\x00', '\x01', '\x7f', '\x80', '\xff'};
    for (int i = 0; i < 900; ++i) {
      std::string user = prefix;
      // Adds 0 to 11 bytes, so with an empty prefix the user key itself may be empty, and lengths
      // fall on both sides of eight. Repeated draws overwrite an entry, so the model can hold
      // fewer than 900 user keys.
      for (size_t n = rng() % 12; n > 0; --n) user.push_back(alphabet[rng() % std::size(alphabet)]);
      const uint64_t versions = 1 + rng() % 3;
      for (uint64_t v = 0; v < versions; ++v) m[Key(user, 1 + v)] = Entry{.value = std::string(rng() % 40, 'v')};
    }
    return m;
  };
  auto tiedKeys = [] {
    Model m;
    for (int i = 0; i < 900; ++i) {
      // Numbers 0 and 3 give a123456780 and a123456783, whose first eight bytes are both a1234567.
      // The changing first letter keeps the keys from sharing a prefix across the whole table, so
      // those eight bytes are what gets compared and they tie.
      const std::string user = std::string(1, static_cast<char>('a' + i % 3)) + "12345678" + std::to_string(i);
      m[Key(user, 1 + i % 2)] = Entry{.value = std::to_string(i)};
    }
    return m;
  };
  const struct {
    const char* name;
    Model m;
  } cases[] = {
      {"no shared prefix", edgeKeys("")},
      {"a long shared prefix", edgeKeys(std::string(40, 'p') + std::string(1, '\0'))},
      {"eight bytes alike", tiedKeys()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These models use low versions, up to 3 or up to 2, so the expected maximum is taken from the
    // keys instead of the default 24.
    uint64_t maxVersion = 0;
    for (const auto& [k, e] : c.m) maxVersion = std::max(maxVersion, y::ParseTs(k));
    for (const int blockSize : {64, 4096}) {
      Options o = PlainOptions(blockSize);
      o.BlockCache = *NewBlockCache({.num_counters = 10000, .max_cost = 4 << 20});
      auto b = NewTableBuilder(o);
      for (const auto& [k, e] : c.m) b->Add(k, y::ValueStruct{.Value = AsBytes(e.value)}, 0);
      auto t = OpenInMemoryTable(b->Finish(), 44, o);
      b->Close();
      ASSERT_TRUE(t.has_value()) << t.error().message();
      CheckAgainstModel(*t, c.m, maxVersion);
      ASSERT_TRUE((*t)->DecrRef().has_value());
    }
  }
}

// The directory part is ignored and a plus sign is accepted, but the extension must match in case
// and end the name. The twenty-digit number is refused because it does not fit in 64 bits.
TEST(FileNames, ParseFileID) {
  const struct {
    const char* name;
    std::optional<uint64_t> id;
  } cases[] = {
      {"000123.sst", 123}, {"dir/000123.sst", 123}, {"+5.sst", 5},       {"123.SST", std::nullopt},
      {"abc.sst", std::nullopt}, {"-1.sst", std::nullopt}, {".sst", std::nullopt}, {"12.sst.tmp", std::nullopt},
      {"1 2.sst", std::nullopt}, {"99999999999999999999.sst", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFileID(c.name), c.id) << c.name;
  // Ids are padded with zeros to six digits; longer ones are written in full, not cut.
  EXPECT_EQ(IDToFilename(7), "000007.sst");
  EXPECT_EQ(IDToFilename(1234567), "1234567.sst");
  EXPECT_EQ(NewFilename(7, "/data"), "/data/000007.sst");
}

// Three small entries fit in one block, so index 0 is the only valid one and asking for block 1
// gives an error. Asking for zero splits gives an empty list.
TEST(Table, OneBlock) {
  auto t = OpenInMemoryTable(BuildImage(PlainOptions(), 3), 1, PlainOptions());
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Str((*t)->Smallest()), Str(Key("k0000", 1)));
  EXPECT_EQ(Str((*t)->Biggest()), Str(Key("k0002", 1)));
  auto splits = (*t)->KeySplits(1, {});
  ASSERT_EQ(splits.size(), 1u);
  EXPECT_EQ(Str(splits[0]), Str(Key("k0000", 1)));
  EXPECT_TRUE((*t)->KeySplits(0, {}).empty());
  auto b = (*t)->block(1, true);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "block out of index");
  ASSERT_TRUE((*t)->DecrRef().has_value());
}

TEST(Table, KeySplitsStepAndPrefix) {
  auto t = OpenInMemoryTable(BuildImage(PlainOptions(64), 40), 1, PlainOptions(64));
  ASSERT_TRUE(t.has_value());
  const int blocks = (*t)->offsetsLength();
  // More than 8 blocks makes the step, blocks / 4, at least 2, so blocks really are skipped and
  // the division below is never by zero.
  ASSERT_GT(blocks, 8);
  // The step is rounded down, so more splits than asked for can come back: 10 blocks give a step
  // of 2 and (10 + 2 - 1) / 2 = 5 splits.
  EXPECT_EQ((*t)->KeySplits(4, {}).size(), static_cast<size_t>((blocks + blocks / 4 - 1) / (blocks / 4)));
  EXPECT_TRUE((*t)->KeySplits(4, AsBytes("x")).empty());
  ASSERT_TRUE((*t)->DecrRef().has_value());
}

TEST(Table, BloomFilter) {
  y::PublishedMap& hits = y::PublishMap("vedada_hit_num_lsm_bloom_filter");
  Options o = PlainOptions();
  o.MetricsEnabled = true;
  auto t = OpenInMemoryTable(BuildImage(o, 100), 1, o);
  ASSERT_TRUE(t.has_value());
  const int64_t all = hits.Get("DoesNotHave_ALL").value_or(0);
  // The filter holds hashes of user keys without their version. A stored key must never be ruled
  // out.
  EXPECT_FALSE((*t)->DoesNotHave(y::Hash(AsBytes("k0042"))));
  int ruledOut = 0;
  for (int i = 0; i < 100; ++i) ruledOut += (*t)->DoesNotHave(y::Hash(AsBytes("absent" + std::to_string(i))));
  // Not all 100, because a bloom filter may let an absent key through.
  EXPECT_GT(ruledOut, 90);
  // One lookup of the stored key and 100 of absent ones, whatever their outcome.
  EXPECT_EQ(hits.Get("DoesNotHave_ALL").value_or(0), all + 101);
  ASSERT_TRUE((*t)->DecrRef().has_value());

  // Without a filter: never ruled out, nothing counted.
  o.BloomFalsePositive = 0;
  auto nf = OpenInMemoryTable(BuildImage(o, 100), 2, o);
  ASSERT_TRUE(nf.has_value());
  EXPECT_EQ((*nf)->BloomFilterSize(), 0);
  EXPECT_FALSE((*nf)->DoesNotHave(y::Hash(AsBytes("absent"))));
  EXPECT_EQ(hits.Get("DoesNotHave_ALL").value_or(0), all + 101);
  ASSERT_TRUE((*nf)->DecrRef().has_value());
}

TEST(Table, CachedBlocksAreSharedAndEvictedAtTheLastReference) {
  Options o = PlainOptions(64);
  o.Compression = options::Snappy;
  o.BlockCache = *NewBlockCache({.num_counters = 1000, .max_cost = 1 << 20});
  TempDir dir;
  auto t = OpenBytes(dir.File(5), BuildImage(o, 50), o);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  // Taken before the test reads its own blocks, as the level that the count must not exceed once
  // the table is gone.
  const int32_t live = NumBlocks.load();

  auto b1 = (*t)->block(2, true);
  ASSERT_TRUE(b1.has_value());
  EXPECT_EQ((*b1)->Ref(), 2);  // ours and the cache's
  o.BlockCache->Wait();  // admission is applied in the background
  auto b2 = (*t)->block(2, true);
  ASSERT_TRUE(b2.has_value());
  EXPECT_EQ(b1->get(), b2->get());
  (*b1)->decrRef();
  (*b2)->decrRef();

  // NOCACHE reads leave the cache unchanged.
  o.BlockCache->Del((uint64_t{5} << 32) | 3);
  {
    auto it = (*t)->NewIterator(NOCACHE);
    for (it->Rewind(); it->Valid(); it->Next()) {
    }
    ASSERT_TRUE(it->Close().has_value());
  }
  // Cache keys hold the table id in the upper 32 bits and the block index in the lower, so this is
  // block 3 of table 5. The scan passed over every block, so finding it here would mean that a
  // NOCACHE read had stored it.
  EXPECT_FALSE(o.BlockCache->Get((uint64_t{5} << 32) | 3).has_value());

  // Kept aside to look for the file after the last reference has deleted it. With the added
  // reference the count is 2, so the first DecrRef must leave the file in place.
  const std::string name = (*t)->Filename();
  (*t)->IncrRef();
  ASSERT_TRUE((*t)->DecrRef().has_value());
  EXPECT_TRUE(std::filesystem::exists(name));
  ASSERT_TRUE((*t)->DecrRef().has_value());
  EXPECT_FALSE(std::filesystem::exists(name));
  o.BlockCache->Wait();
  EXPECT_FALSE(o.BlockCache->Get((uint64_t{5} << 32) | 2).has_value());
  EXPECT_LE(NumBlocks.load(), live);
}

TEST(Table, ABlockFoundDeadInTheCacheIsReadAgain) {
  Options o = PlainOptions(64);
  o.Compression = options::ZSTD;
  // No exit hook: the test releases the cache's reference itself, as an
  // eviction running at the same moment would.
  o.BlockCache = std::shared_ptr<BlockCache>(std::move(*BlockCache::New({.num_counters = 100, .max_cost = 1 << 20})));
  auto t = OpenInMemoryTable(BuildImage(o, 50), 5, o);
  ASSERT_TRUE(t.has_value());
  auto first = (*t)->block(2, true);
  ASSERT_TRUE(first.has_value());
  // A second pointer keeps the Block object readable after its reference count falls to zero; the
  // count governs the block's buffer, not the object's lifetime.
  std::shared_ptr<Block> dead = *first;
  dead->decrRef();  // ours
  dead->decrRef();  // the cache's
  // A count that has reached zero can't be raised again. This refusal is how a reader that finds
  // the block in the cache learns that it must read it anew.
  EXPECT_FALSE(dead->incrRef());
  EXPECT_TRUE(dead->data.empty());  // its buffer is gone
  auto again = (*t)->block(2, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->get(), dead.get());
  EXPECT_FALSE((*again)->data.empty());
  o.BlockCache->Wait();
  // The fresh block must have taken the dead one's place, or later readers would keep meeting the
  // dead one.
  auto cached = o.BlockCache->Get((uint64_t{5} << 32) | 2);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->get(), again->get());
  (*again)->decrRef();
  ASSERT_TRUE((*t)->DecrRef().has_value());
}

// Readers share blocks through a cache too small to hold them, so blocks
// are evicted while other readers use them.
TEST(Table, ConcurrentReadersThroughASmallCache) {
  Options o = PlainOptions(256);
  o.Compression = options::Snappy;
  o.BlockCache = *NewBlockCache({.num_counters = 100, .max_cost = 8 << 10});
  auto t = OpenInMemoryTable(BuildImage(o, 3000), 6, o);
  ASSERT_TRUE(t.has_value());
  const int32_t live = NumBlocks.load();
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      // Two readers go forward and two in reverse, so they meet in different blocks at different
      // times.
      auto it = (*t)->NewIterator(r % 2 ? REVERSED : 0);
      int n = 0;
      for (it->Rewind(); it->Valid(); it->Next()) ++n;
      if (n != 3000) ++bad;
      std::mt19937 rng(static_cast<unsigned>(r));
      for (int i = 0; i < 2000; ++i) {
        char user[16];
        std::snprintf(user, sizeof(user), "k%04d", static_cast<int>(rng() % 3000));
        it->Seek(Key(user, 1));
        // Every probed key from k0000 to k2999 is stored, so a seek in either direction must land
        // exactly on it.
        if (!it->Valid() || Str(y::ParseKey(it->Key())) != user) ++bad;
      }
      if (!it->Close()) ++bad;
    });
  }
  // The threads close their iterators before they end, so after the joins the test's own reference
  // is the last one.
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  ASSERT_TRUE((*t)->DecrRef().has_value());
  o.BlockCache->Wait();  // sets still queued are undone in the background
  EXPECT_LE(NumBlocks.load(), live);
}

// There is no file to delete here, so the cached block is what shows that the last reference was
// released. The cache key is just the id shifted up, because the block index is 0.
TEST(Table, InMemoryLastReferenceEvictsBlocksOnly) {
  Options o = PlainOptions(64);
  o.BlockCache = *NewBlockCache({.num_counters = 1000, .max_cost = 1 << 20});
  auto t = OpenInMemoryTable(BuildImage(o, 30), 9, o);
  ASSERT_TRUE(t.has_value());
  auto b = (*t)->block(0, true);
  ASSERT_TRUE(b.has_value());
  (*b)->decrRef();
  o.BlockCache->Wait();
  EXPECT_TRUE(o.BlockCache->Get(uint64_t{9} << 32).has_value());
  ASSERT_TRUE((*t)->DecrRef().has_value());
  o.BlockCache->Wait();
  EXPECT_FALSE(o.BlockCache->Get(uint64_t{9} << 32).has_value());
}

TEST(Table, ChecksumModes) {
  Options o = PlainOptions(64);
  Bytes image = BuildImage(o, 40);
  // Damage an entry's value in block 1, leaving its structure intact.
  auto probe = OpenInMemoryTable(image, 1, o);
  ASSERT_TRUE(probe.has_value());
  auto ix = (*probe)->fetchIndex();
  // The offset is copied out while the probe table is still open, since the index belongs to it.
  // The image was passed by value, so the test's own copy can be damaged afterwards.
  const uint32_t off = ix->index->offsets()->Get(1)->offset();
  ASSERT_TRUE((*probe)->DecrRef().has_value());
  // 4 header bytes, a 13-byte key (5 for a user key such as k0007 and 8 for the version), then two
  // meta bytes and one for the expiry: 20 bytes into the block.
  image[off + 4 + 13 + 3] ^= 0x01;  // past header, key, meta bytes, expiry: the value's first byte

  TempDir dir;
  // Both modes check every block while opening, so the damage must make the open itself fail. The
  // message has to keep each layer's text.
  for (auto mode : {options::OnTableRead, options::OnTableAndBlockRead}) {
    o.ChkMode = mode;
    auto t = OpenBytes(dir.File(3), image, o);
    ASSERT_FALSE(t.has_value()) << mode;
    EXPECT_NE(t.error().message().find("failed to verify checksum"), std::string::npos);
    EXPECT_NE(t.error().message().find("checksum validation failed for table"), std::string::npos);
    EXPECT_NE(t.error().message().find("checksum mismatch"), std::string::npos);
  }
  o.ChkMode = options::NoVerification;
  ASSERT_TRUE(OpenBytes(dir.File(3), image, o).has_value());
  o.ChkMode = options::OnBlockRead;
  auto t = OpenBytes(dir.File(3), image, o);
  ASSERT_TRUE(t.has_value());
  auto it = (*t)->NewIterator(0);
  int n = 0;
  for (it->Rewind(); it->Valid(); it->Next()) ++n;
  // The entries of block 0 come out before the scan meets the damaged block 1 and stops, so the
  // count is above zero but short of 40.
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 40);
  // An iterator that stopped on an error is just as invalid as one at its end; only Err tells them
  // apart.
  auto err = it->Err();
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().message().find("checksum mismatch"), std::string::npos);
  ASSERT_TRUE(it->Close().has_value());
  ASSERT_FALSE((*t)->VerifyChecksum().has_value());
}

TEST(Table, EncryptedIndexCacheHoldsTheDecipheredIndex) {
  Options o = PlainOptions(64);
  o.DataKey = TestDataKey();
  o.IndexCache = *NewIndexCache({.num_counters = 100, .max_cost = 1 << 20});
  auto t = OpenInMemoryTable(BuildImage(o, 30), 4, o);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  o.IndexCache->Wait();  // admission is applied in the background
  auto cached = o.IndexCache->Get(4);
  ASSERT_TRUE(cached.has_value());
  // The index cache is keyed by the table id alone. The cached copy is the deciphered index, which
  // is 16 bytes shorter than the stored one that IndexSize reports.
  EXPECT_EQ((*cached)->size() + 16, static_cast<size_t>((*t)->IndexSize()));
  // A miss reads and deciphers it again.
  o.IndexCache->Del(4);
  auto it = (*t)->NewIterator(0);
  it->Seek(Key("k0017", 1));
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(Str(it->Key()), Str(Key("k0017", 1)));
  ASSERT_TRUE(it->Close().has_value());
  o.IndexCache->Wait();
  // The seek needed the index, so it must have been put back into the cache on the way.
  EXPECT_TRUE(o.IndexCache->Get(4).has_value());
  ASSERT_TRUE((*t)->DecrRef().has_value());
  o.IndexCache->Wait();
  EXPECT_FALSE(o.IndexCache->Get(4).has_value());
}

// A file of 10 bytes is already there under the table's name. Creation must fail without writing
// to it or removing it, even though a failed creation otherwise leaves no file behind.
TEST(Table, CreateTableRefusesAnExistingFile) {
  TempDir dir;
  const std::string name = dir.File(1);
  std::filesystem::create_directories(dir.path());
  { auto f = mmap::OpenMmapFile(name, O_CREAT | O_RDWR, 10); }
  auto b = NewTableBuilder(PlainOptions());
  b->Add(Key("a", 1), Val("x"), 0);
  auto t = CreateTable(name, *b);
  b->Close();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "file already exists: " + name);
  // The file is left as it was.
  EXPECT_EQ(std::filesystem::file_size(name), 10u);
}

TEST(Table, OpenRefusesABadNameAndAZeroBlockSize) {
  TempDir dir;
  const Bytes image = BuildImage(PlainOptions(), 3);
  Options o = PlainOptions();
  // The table id is taken from the file name, and table.sst has no number to take it from.
  auto bad = OpenBytes((dir.path() / "table.sst").string(), image, o);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid filename: " + (dir.path() / "table.sst").string());
  // The same image opens with a normal block size, so it is the options that are refused here, not
  // the bytes.
  o.BlockSize = 0;
  o.Compression = options::ZSTD;
  auto zero = OpenBytes(dir.File(1), image, o);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(), "Block size cannot be zero");
}

}  // namespace
}  // namespace kiv::qebdb::table
