/*
 * Builds tables with Builder and checks both the bytes written and what a reader gets back from
 * them. The byte-level tests run Parse on the finished image, which locates the index from the
 * footer backwards and verifies it. Parse needs a plain index, so enciphered images are opened
 * through OpenInMemoryTable instead. Other tests cover block cutting, size estimates, builders
 * sharing the workers and reuse of arenas. Finish hands back its own copy of the file, so an image
 * stays usable after its builder is closed.
 */
#include "qebdb/table/builder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/fb/fb.h"
#include "qebdb/pb/checksum.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/test_helpers.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"

namespace kiv::qebdb::table {
namespace {

using namespace testing;

// The footer and index of a plain table image.
struct Parsed {
  Bytes index;
  // Points into the heap buffer of index: it survives a move of the Parsed, but not a copy that
  // outlives its source.
  const fb::TableIndex* ti = nullptr;
  size_t dataSize = 0;
};
// Works back from the end: the last 4 bytes hold 12, the checksum fills the 12 bytes before them,
// and the index length sits at size - 20. The rest, size - 20 - l, is block data. The image must
// have at least 20 bytes, because a failed EXPECT does not stop the function.
Parsed Parse(const Bytes& img) {
  Parsed p;
  EXPECT_EQ(y::BytesToU32(std::span(img).subspan(img.size() - 4)), 12u);
  const uint32_t l = y::BytesToU32(std::span(img).subspan(img.size() - 20));
  p.dataSize = img.size() - 20 - l;
  p.index.assign(img.begin() + static_cast<long>(p.dataSize), img.begin() + static_cast<long>(p.dataSize + l));
  pb::Checksum cs;
  EXPECT_TRUE(cs.Unmarshal(std::span(img).subspan(img.size() - 16, 12)).has_value());
  EXPECT_EQ(cs.Algo, pb::Checksum_CRC32C);
  EXPECT_TRUE(y::VerifyChecksum(p.index, cs).has_value());
  EXPECT_TRUE(fb::VerifyTableIndex(p.index));
  p.ti = fb::GetRootAsTableIndex(p.index);
  return p;
}

TEST(Builder, EmptyBuilder) {
  Options o = PlainOptions();
  o.Compression = options::ZSTD;
  auto b = NewTableBuilder(o);
  EXPECT_TRUE(b->Empty());
  buildData bd = b->Done();
  EXPECT_EQ(bd.Size, 0u);
  EXPECT_TRUE(bd.blockList.empty());
  EXPECT_TRUE(bd.index.empty());
  b->Close();
  // Finish runs Done itself and Done may run only once, so this needs a second builder.
  auto b2 = NewTableBuilder(o);
  EXPECT_TRUE(b2->Finish().empty());
  b2->Close();
}

TEST(Builder, OneEntryLayout) {
  auto b = NewTableBuilder(PlainOptions());
  const Bytes k = Key("key", 5);
  b->Add(k, y::ValueStruct{.Meta = 1, .UserMeta = 2, .ExpiresAt = 300, .Value = AsBytes("value")}, 0);
  EXPECT_FALSE(b->Empty());
  const Bytes img = b->Finish();
  b->Close();
  Parsed p = Parse(img);
  ASSERT_EQ(fb::OffsetsLength(*p.ti), 1u);
  const fb::BlockOffset* bo = p.ti->offsets()->Get(0);
  EXPECT_EQ(bo->offset(), 0u);
  EXPECT_EQ(Str(fb::KeyBytes(*bo)), Str(k));
  EXPECT_EQ(bo->len(), p.dataSize);
  EXPECT_EQ(p.ti->key_count(), 1u);
  EXPECT_EQ(p.ti->max_version(), 5u);
  EXPECT_EQ(p.ti->uncompressed_size(), p.dataSize);
  EXPECT_EQ(p.ti->on_disk_size(), p.dataSize + p.index.size());
  // The block: header (overlap 0, diff 11, little-endian), key, value
  // (meta, user meta, varint 300, bytes), one offset, count BE, checksum, 12 BE.
  const Bytes want_entry = {0, 0, 11, 0};
  EXPECT_EQ(Bytes(img.begin(), img.begin() + 4), want_entry);
  EXPECT_EQ(Str(std::span(img).subspan(4, 11)), Str(k));
  // The varint of 300 is its low seven bits, 0x2c, with the continuation bit set (0xac), then 300
  // >> 7 = 2.
  const Bytes want_value = {1, 2, 0xac, 0x02, 'v', 'a', 'l', 'u', 'e'};
  EXPECT_EQ(Bytes(img.begin() + 15, img.begin() + 24), want_value);
  EXPECT_EQ(y::BytesToU32(std::span(img).subspan(24)), 0u);  // offset 0, LE or BE alike
  EXPECT_EQ(y::BytesToU32(std::span(img).subspan(28)), 1u);
  pb::Checksum cs;
  ASSERT_TRUE(cs.Unmarshal(std::span(img).subspan(32, 12)).has_value());
  EXPECT_TRUE(y::VerifyChecksum(std::span(img).first(32), cs).has_value());
  EXPECT_EQ(y::BytesToU32(std::span(img).subspan(44)), 12u);
  // 4 header + 11 key + 9 value + 4 offset + 4 count + 12 checksum + 4 checksum length = 48.
  EXPECT_EQ(p.dataSize, 48u);
}

TEST(Builder, PrefixCompressionAgainstTheBaseKey) {
  auto b = NewTableBuilder(PlainOptions());
  const Bytes base = Key("abc", 1);
  // Key adds 8 bytes to the user key, so base has 3 + 8 = 11 bytes and this one 11 + 2 + 8 = 21.
  const Bytes longer = Key(Str(base) + "zz", 1);  // the base key is its prefix
  const Bytes other = Key("abd", 1);
  b->Add(base, Val("1"), 0);
  b->Add(longer, Val("2"), 0);
  b->Add(other, Val("3"), 0);
  const Bytes img = b->Finish();
  b->Close();
  // Entry 2 starts after entry 1 (header, key, 4-byte value).
  const size_t e2 = 4 + 11 + 4;
  EXPECT_EQ(img[e2], 11);  // all of the base key
  EXPECT_EQ(img[e2 + 2], 21 - 11);
  const size_t e3 = e2 + 4 + 10 + 4;
  EXPECT_EQ(img[e3], 2);  // "ab": against the base key, not the previous key
  EXPECT_EQ(img[e3 + 2], 9);
  auto t = OpenInMemoryTable(img, 1, PlainOptions());
  ASSERT_TRUE(t.has_value());
  auto it = (*t)->NewIterator(0);
  std::vector<std::string> keys;
  for (it->Rewind(); it->Valid(); it->Next()) keys.push_back(Str(it->Key()));
  EXPECT_EQ(keys, (std::vector<std::string>{Str(base), Str(longer), Str(other)}));
  ASSERT_TRUE(it->Close().has_value());
  ASSERT_TRUE((*t)->DecrRef().has_value());
}

TEST(Builder, BlockCutting) {
  auto b = NewTableBuilder(PlainOptions(100));
  const std::string big(300, 'b');
  b->Add(Key("a", 1), Val(big), 0);  // larger than a block: stays alone
  // Each small entry takes 4 + 9 + 3 + 5 = 21 bytes, so the two share one block of 100.
  b->Add(Key("b", 1), Val("small"), 0);
  b->Add(Key("c", 1), Val("small"), 0);
  const Bytes img = b->Finish();
  b->Close();
  Parsed p = Parse(img);
  ASSERT_EQ(fb::OffsetsLength(*p.ti), 2u);
  EXPECT_EQ(Str(fb::KeyBytes(*p.ti->offsets()->Get(1))), Str(Key("b", 1)));
  EXPECT_GT(p.ti->offsets()->Get(0)->len(), 300u);
  EXPECT_FALSE(p.ti->bloom_filter() == nullptr);

  Options nob = PlainOptions();
  // A rate of zero leaves the filter out of the index altogether.
  nob.BloomFalsePositive = 0;
  Parsed q = Parse(BuildImage(nob, 10));
  EXPECT_TRUE(q.ti->bloom_filter() == nullptr);
}

// Builds the same entries once plain and twice under one data key. Comparing block lengths with
// the plain image works because blocks are cut by their raw size, so both tables have the same
// blocks.
TEST(Builder, EncryptedBlocksCarryTheirIV) {
  Options o = PlainOptions(64);
  const Bytes plainImg = BuildImage(o, 20);
  o.DataKey = TestDataKey();
  const Bytes a = BuildImage(o, 20), b = BuildImage(o, 20);
  EXPECT_NE(a, b);  // fresh IVs
  Parsed plain = Parse(plainImg);
  auto t = OpenInMemoryTable(a, 1, o);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  auto ix = (*t)->fetchIndex();
  ASSERT_TRUE(ix.has_value());
  ASSERT_EQ(fb::OffsetsLength(*ix->index), fb::OffsetsLength(*plain.ti));
  for (size_t i = 0; i < fb::OffsetsLength(*plain.ti); ++i) {
    // The IV is the only growth: the ciphertext is as long as its input.
    EXPECT_EQ(ix->index->offsets()->Get(i)->len(), plain.ti->offsets()->Get(i)->len() + 16);
  }
  // The stored index carries an IV as well; hold has the deciphered bytes without it.
  EXPECT_EQ(static_cast<size_t>((*t)->IndexSize()), ix->hold->size() + 16);
  ASSERT_TRUE((*t)->DecrRef().has_value());
}

// libsnappy's own bound holds: an incompressible block of several Snappy
// fragments is longer than the raw block, and still within the bound.
TEST(Builder, IncompressibleBlocksAreStoredCompressed) {
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(3);
  std::string noise(200000, 0);
  for (auto& c : noise) c = static_cast<char>(rng());
  for (auto c : {options::Snappy, options::ZSTD}) {
    Options o = PlainOptions();
    o.Compression = c;
    auto b = NewTableBuilder(o);
    b->Add(Key("noise", 1), Val(noise), 0);
    const Bytes img = b->Finish();
    b->Close();
    Parsed p = Parse(img);
    // The table has a single block, so uncompressed_size is the raw length of that block.
    EXPECT_GT(p.ti->offsets()->Get(0)->len(), p.ti->uncompressed_size()) << c;
    auto t = OpenInMemoryTable(img, 1, o);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    auto it = (*t)->NewIterator(0);
    it->Rewind();
    ASSERT_TRUE(it->Valid());
    EXPECT_EQ(Str(it->Value().Value), noise);
    ASSERT_TRUE(it->Close().has_value());
    ASSERT_TRUE((*t)->DecrRef().has_value());
  }
}

TEST(Builder, SizesAndStaleEstimate) {
  Options o = PlainOptions(64);
  auto b = NewTableBuilder(o);
  b->Add(Key("a", 1), Val("x"), 100);
  b->AddStaleKey(Key("b", 1), Val("yy"), 0);  // same block: 9 + 2 + 8
  b->AddStaleKey(Key("c", 1), Val(std::string(40, 'z')), 0);  // starts a block: + 9 + 8
  const Bytes img = b->Finish();
  b->Close();
  Parsed p = Parse(img);
  ASSERT_EQ(fb::OffsetsLength(*p.ti), 2u);
  // 19 + 57 + 17 = 93; the live entry "a" adds nothing.
  EXPECT_EQ(p.ti->stale_data_size(), (9u + 2 + 8) + (9u + 40 + 8) + (9u + 8));
  EXPECT_EQ(p.ti->key_count(), 3u);
  // The 100 is the valueLen given with "a": it counts here although those bytes are not in the
  // image.
  EXPECT_EQ(p.ti->on_disk_size(), 100 + p.dataSize + p.index.size());
}

TEST(Builder, ReachedCapacity) {
  for (auto c : {options::None, options::Snappy}) {
    Options o = PlainOptions(1024);
    o.TableSize = 64 << 10;
    o.Compression = c;
    auto b = NewTableBuilder(o);
    int n = 0;
    std::string v(100, 'q');
    // The bound on n ends the loop even if the estimate never reaches capacity; the check after
    // the loop then fails.
    for (; !b->ReachedCapacity() && n < 100000; ++n) {
      v[static_cast<size_t>(n % 100)] = static_cast<char>(n);
      char user[16];
      // Zero padding makes byte order agree with numeric order, as Add needs ascending keys.
      std::snprintf(user, sizeof(user), "k%08d", n);
      b->Add(Key(user, 1), Val(v), 0);
    }
    EXPECT_LT(n, 100000) << c;
    const Bytes img = b->Finish();
    b->Close();
    // The estimate triggers at 95% of 64 KiB, about 60.8 KiB. The real image may be smaller, but
    // not below 40 KiB.
    EXPECT_GT(img.size(), 40u << 10) << c;
  }
}

TEST(Builder, ConcurrentBuildersShareTheWorkers) {
  std::vector<std::thread> threads;
  std::vector<Bytes> images(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      Options o = PlainOptions(256);
      // The two remainders give every pairing of codec and encryption: 0 is Snappy with a key, 1
      // zstd without, 2 Snappy without, 3 zstd with.
      o.Compression = i % 2 ? options::ZSTD : options::Snappy;
      if (i % 3 == 0) o.DataKey = TestDataKey();
      o.AllocPool = nullptr;
      // Each thread writes only its own element and the vector is not resized meanwhile, so no
      // lock is needed.
      images[static_cast<size_t>(i)] = BuildImage(o, 2000);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) {
    // The reader must be given the same codec and key as the writer of image i.
    Options o = PlainOptions(256);
    o.Compression = i % 2 ? options::ZSTD : options::Snappy;
    if (i % 3 == 0) o.DataKey = TestDataKey();
    auto t = OpenInMemoryTable(images[static_cast<size_t>(i)], 1, o);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ((*t)->KeyCount(), 2000u);
    ASSERT_TRUE((*t)->VerifyChecksum().has_value());
    ASSERT_TRUE((*t)->DecrRef().has_value());
  }
}

TEST(Builder, ArenasReturnToThePool) {
  auto pool = std::make_shared<alloc::AllocatorPool>(2);
  Options o = PlainOptions();
  o.AllocPool = pool;
  const Bytes a = BuildImage(o, 100);
  const Bytes b = BuildImage(o, 100);
  // With no encryption the output is deterministic, so bytes left in a reused arena would show up
  // as a difference.
  EXPECT_EQ(a, b);
  // Only 1 byte is asked for, so 4 MiB or more is expected to be an arena a builder gave back,
  // emptied for its next user.
  auto arena = pool->Get(1, "x");
  EXPECT_EQ(arena->Allocated(), 0u);
  EXPECT_GE(arena->Size(), 4u << 20);
}

}  // namespace
}  // namespace kiv::qebdb::table
