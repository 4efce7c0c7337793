// Damaged table bytes give errors, never a stop or a read out of bounds.
#include <gtest/gtest.h>
#include <snappy.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qebdb/fb/fb.h"
#include "qebdb/pb/checksum.h"
#include "qebdb/table/concat_iterator.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/merge_iterator.h"
#include "qebdb/table/table.h"
#include "qebdb/table/test_helpers.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"

namespace kiv::qebdb::table {
namespace {

using namespace testing;

void PutBE(Bytes& b, uint32_t v) {
  const size_t at = b.size();
  // The resize may move the buffer, so the write address is taken after it.
  b.resize(at + 4);
  y::PutU32BE(b.data() + at, v);
}
// over may be a view into b itself: the checksum is computed and marshaled before the insert,
// which may move b's buffer.
void AppendChecksum(Bytes& b, std::span<const uint8_t> over) {
  pb::Checksum cs{pb::Checksum_CRC32C, y::CalculateChecksum(over, pb::Checksum_CRC32C)};
  const Bytes m = cs.Marshal();
  b.insert(b.end(), m.begin(), m.end());
}

// A raw block of whole-key entries; count overrides the entry count and
// offsets the entry offsets when given.
Bytes RawBlock(const std::vector<Bytes>& keys, std::optional<uint32_t> count = {},
               std::vector<uint32_t> offsets = {}) {
  Bytes b;
  std::vector<uint32_t> at;
  for (const Bytes& k : keys) {
    at.push_back(static_cast<uint32_t>(b.size()));
    // Overlap 0, then the whole key as the suffix. The bytes are copied in host order, which gives
    // the format's little-endian only on a little-endian machine.
    const uint16_t h[2] = {0, static_cast<uint16_t>(k.size())};
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(h), reinterpret_cast<const uint8_t*>(h) + 4);
    b.insert(b.end(), k.begin(), k.end());
    // An encoded value: meta 0, user meta 0, expiry varint 0, then the one byte "v". An entry with
    // a 9-byte key thus takes 4 + 9 + 4 = 17 bytes.
    b.insert(b.end(), {0, 0, 0, 'v'});
  }
  // An empty list means "not given", so a block without any offsets cannot be asked for this way.
  if (!offsets.empty()) at = offsets;
  for (uint32_t o : at) b.insert(b.end(), reinterpret_cast<const uint8_t*>(&o), reinterpret_cast<const uint8_t*>(&o) + 4);
  PutBE(b, count.value_or(static_cast<uint32_t>(keys.size())));
  // The checksum covers entries, offsets and count with the overrides already in place. It
  // therefore matches, and a test reaches the check it is aimed at rather than a checksum failure.
  const Bytes body = b;
  AppendChecksum(b, body);
  PutBE(b, 12);
  return b;
}

// A table image of stored blocks with the given base keys.
Bytes Assemble(const std::vector<Bytes>& stored, const std::vector<Bytes>& baseKeys, uint32_t uncompressed,
               std::optional<uint32_t> lastLen = {}) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<fb::BlockOffset>> offs;
  uint32_t at = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    // FlatBuffers does not allow nested building: the key vector must be finished before the
    // BlockOffset table is started. The same goes for the offsets vector and the TableIndex below.
    auto k = fbb.CreateVector(baseKeys[i]);
    fb::BlockOffsetBuilder bo(fbb);
    bo.add_key(k);
    bo.add_offset(at);
    // lastLen changes only the length recorded for the last block; the bytes and the running
    // offset keep the real size.
    bo.add_len(i + 1 == stored.size() && lastLen ? *lastLen : static_cast<uint32_t>(stored[i].size()));
    offs.push_back(bo.Finish());
    at += static_cast<uint32_t>(stored[i].size());
  }
  auto v = fbb.CreateVector(offs);
  fb::TableIndexBuilder ti(fbb);
  ti.add_offsets(v);
  // Readers of compressed tables use this as the limit on a block's decoded length, so it must
  // cover the blocks meant to decode.
  ti.add_uncompressed_size(uncompressed);
  // Counts one key per block, however many entries the blocks hold.
  ti.add_key_count(static_cast<uint32_t>(stored.size()));
  fbb.Finish(ti.Finish());
  Bytes img;
  for (const Bytes& s : stored) img.insert(img.end(), s.begin(), s.end());
  // A view into the memory of fbb, valid as long as fbb lives and is not built on further.
  const std::span<const uint8_t> index(fbb.GetBufferPointer(), fbb.GetSize());
  img.insert(img.end(), index.begin(), index.end());
  PutBE(img, static_cast<uint32_t>(index.size()));
  AppendChecksum(img, index);
  PutBE(img, 12);
  return img;
}

// Produces the bare Snappy block format that decompressData reads, without stream framing.
Bytes SnappyOf(const Bytes& b) {
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(b.data()), b.size(), &out);
  return Bytes(out.begin(), out.end());
}
// One-shot compression records the content size in the frame header, so decodeZstd sees a declared
// length.
Bytes ZstdOf(const Bytes& b) {
  Bytes out(ZSTD_compressBound(b.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), b.data(), b.size(), 1));
  return out;
}

bool Contains(const Error& e, std::string_view text) { return e.message().find(text) != std::string::npos; }

// The table ID 3 appears in the error reports that the tests below compare.
Result<TablePtr> Open(Bytes img, options::CompressionType c = options::None) {
  Options o = PlainOptions(4096);
  o.Compression = c;
  return OpenInMemoryTable(std::move(img), 3, o);
}

// Opens the table and scans it forward; returns the scan's error.
Result<void> Scan(Bytes img, options::CompressionType c = options::None) {
  auto t = Open(std::move(img), c);
  if (!t) return Fail(t.error());
  auto it = (*t)->NewIterator(0);
  for (it->Rewind(); it->Valid(); it->Next()) {
  }
  // Taken before Close and DecrRef, while the iterator still holds its state.
  auto err = it->Err();
  (void)it->Close();
  (void)(*t)->DecrRef();
  return err;
}

// Overwrites one length field of a good footer at a time, the last 4 bytes or the 4 at size - 20,
// with 1 << 30. Then it cuts the file down to a few trailing bytes.
TEST(Corrupt, FooterLengthsOutsideTheFile) {
  const Bytes good = BuildImage(PlainOptions(), 10);
  const struct {
    const char* name;
    size_t at;  // from the end
    uint32_t value;
    const char* ends;  // last piece of the report
  } cases[] = {
      {"checksum length", 4, 1u << 30, "checksumLen: 1073741824 \n== Recovered ==\n"},
      {"index length", 20, 1u << 30, "indexLen: 1073741824 \n== Recovered ==\n"},
  };
  for (const auto& c : cases) {
    Bytes img = good;
    y::PutU32BE(img.data() + img.size() - c.at, c.value);
    auto t = Open(img);
    ASSERT_FALSE(t.has_value()) << c.name;
    EXPECT_TRUE(Is(t.error(), ErrCorruptTable)) << c.name;
    EXPECT_TRUE(Contains(t.error(), "\n== Recovering from initIndex crash ==\nFile Info: [ID: 3, Size: ")) << c.name;
    EXPECT_TRUE(Contains(t.error(), "isEnrypted: false ")) << c.name;
    EXPECT_TRUE(t.error().message().ends_with(c.ends)) << c.name << ": " << t.error().message();
  }
  // Each tail is shorter than the 20-byte footer: 0 and 3 lack even the checksum length, 11 has
  // that but only 7 bytes of the checksum, and 19 misses one byte of the index length.
  for (size_t n : {0, 3, 11, 19}) {
    auto t = Open(Bytes(good.end() - static_cast<long>(n), good.end()));
    EXPECT_FALSE(t.has_value()) << n;
  }
  // A checksum length below the record's size.
  Bytes img = good;
  y::PutU32BE(img.data() + img.size() - 4, 8);
  auto t = Open(img);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Contains(t.error(), "buffer too small for unmarshaling"));
}

// The index gets a matching checksum, so the failure has to come from checking its structure.
// PutU32BE stores 00 ff ff ff, which FlatBuffers reads as the little-endian root offset
// 0xffffff00, far beyond the index.
TEST(Corrupt, IndexThatIsNoTableIndex) {
  Bytes img = BuildImage(PlainOptions(), 10);
  const uint32_t len = y::BytesToU32(std::span(img).subspan(img.size() - 20));
  const size_t start = img.size() - 20 - len;
  // The root offset points far outside the buffer; the checksum is made to match.
  y::PutU32BE(img.data() + start, 0x00ffffff);
  // Drops the old checksum and its length, 12 + 4 bytes, but keeps the index length in front of
  // them.
  img.resize(img.size() - 16);
  AppendChecksum(img, std::span(img).subspan(start, len));
  PutBE(img, 12);
  auto t = Open(img);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Is(t.error(), ErrCorruptTable));
  EXPECT_TRUE(Contains(t.error(), "index: ["));
  EXPECT_TRUE(Contains(t.error(), "failed to read index. err: "));
}

// The index here is well formed and its checksum matches; only its list of blocks is empty.
TEST(Corrupt, IndexWithoutBlocks) {
  auto t = Open(Assemble({}, {}, 0));
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Is(t.error(), ErrCorruptTable));
  EXPECT_TRUE(Contains(t.error(), "the index lists no block"));
}

TEST(Corrupt, BlockOffsetPastTheData) {
  const Bytes k = Key("a", 1);
  // The only block has 17 + 4 + 4 + 12 + 4 = 41 bytes but is recorded as 1 MiB. Opening reads the
  // last block, so the failure comes from Open, without a scan.
  auto t = Open(Assemble({RawBlock({k})}, {k}, 100, 1u << 20));
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Is(t.error(), ErrCorruptTable));
  EXPECT_TRUE(Contains(t.error(), "failed to read from file:  at offset: 0, len: 1048576 err: EOF"))
      << t.error().message();
}

TEST(Corrupt, BlockTrailers) {
  const Bytes a = Key("a", 1), b = Key("b", 1);
  const Bytes good = RawBlock({b});
  // A count of 1000 would need 4000 bytes of offsets where 21 bytes precede the count. In the
  // seven-byte block the last four bytes read as a checksum length of 256, with only three bytes
  // in front of it.
  const struct {
    const char* name;
    Bytes block;
    const char* text;
  } cases[] = {
      {"count beyond the block", RawBlock({a}, 1000), "entry count 1000 does not fit the block"},
      {"zero count", RawBlock({a}, 0), "entry count 0 does not fit the block"},
      {"checksum length", Bytes{1, 2, 3, 0, 0, 1, 0}, "invalid checksum length"},
      {"too short", Bytes{0, 0}, "block shorter than its trailer"},
      {"offset past the entries", RawBlock({a, a}, {}, {0, 5000}), "==== Recovered====\nTable ID: 3\nBlock ID: 0\nEntry Idx: 0\n"},
      {"offsets out of order", RawBlock({a, a}, {}, {16, 0}), "EntryOffsets: [16 0]\n"},
  };
  for (const auto& c : cases) {
    // The damaged block comes first, so opening (which reads the last) succeeds.
    auto r = Scan(Assemble({c.block, good}, {a, b}, 1000));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(Is(r.error(), ErrCorruptTable)) << c.name;
    EXPECT_TRUE(Contains(r.error(), c.text)) << c.name << ": " << r.error().message();
  }
}

// Damages single bytes of the entries. With 17-byte entries the second header starts at 17, so
// byte 17 is the low byte of its overlap and byte 19 the low byte of its suffix length; 200
// exceeds both the 9-byte base key and the entry.
TEST(Corrupt, EntryHeaders) {
  const Bytes a = Key("a", 1), b = Key("b", 1);
  Bytes overlap = RawBlock({a, b});
  overlap[17] = 200;  // second entry: overlap beyond the base key
  Bytes diff = RawBlock({a, b});
  diff[19] = 200;  // second entry: suffix beyond the entry
  Bytes value = RawBlock({a});
  // Bytes 15 and 16 are the expiry and the "v"; with both continuation bits set the varint has no
  // final byte.
  value[4 + 9 + 2] = 0x80;  // the expiry varint runs to the end of the entry
  value[4 + 9 + 3] = 0x80;
  for (const Bytes& blk : {overlap, diff, value}) {
    // An intact block follows, since opening the table reads the last one.
    auto r = Scan(Assemble({blk, RawBlock({Key("c", 1)})}, {a, Key("c", 1)}, 1000));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrCorruptTable)) << r.error().message();
  }
}

// A decoded length that a header announces is checked before anything is
// allocated; the limit is the table's recorded raw size.
TEST(Corrupt, AnnouncedDecodedLength) {
  const Bytes k = Key("a", 1);
  // 41 raw bytes, within both limits used below, so opening can decode this block and only the
  // scan meets the damaged one.
  const Bytes last = RawBlock({Key("b", 1)});
  // Snappy: a varint announcing 1 GiB, then garbage.
  Bytes snappy = {0x80, 0x80, 0x80, 0x80, 0x04, 1, 2, 3};
  auto r = Scan(Assemble({snappy, SnappyOf(last)}, {k, Key("b", 1)}, 100), options::Snappy);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Contains(r.error(), "exceeds the table's limit")) << r.error().message();

  // zstd: a real frame of 1 MiB of zeros, in a table that records 4 KiB.
  r = Scan(Assemble({ZstdOf(Bytes(1 << 20, 0)), ZstdOf(last)}, {k, Key("b", 1)}, 4096), options::ZSTD);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Contains(r.error(), "failed to decode compressed data in file:  at offset: 0, len: "))
      << r.error().message();
  EXPECT_TRUE(Contains(r.error(), "exceeds the table's limit")) << r.error().message();
}

// A damaged block ends every iterator with its error, not as the end of
// the data.
TEST(Corrupt, IteratorsReportTheErrorThatEndedThem) {
  const Bytes a = Key("a", 1), b = Key("b", 1), c = Key("c", 1);
  // Only the middle block is damaged, with a count of 99 for one entry: the table opens, yields
  // "a" and then fails.
  Bytes img = Assemble({RawBlock({a}), RawBlock({b}, 99), RawBlock({c})}, {a, b, c}, 1000);
  Options o = PlainOptions();
  auto t = OpenInMemoryTable(img, 1, o);
  ASSERT_TRUE(t.has_value());
  auto other = OpenInMemoryTable(Assemble({RawBlock({Key("d", 1)})}, {Key("d", 1)}, 100), 2, o);
  ASSERT_TRUE(other.has_value());

  {
    // The iterator takes its own reference on both tables and gives them back in Close, so the
    // tables stay open for the merge test.
    ConcatIterator concat({*t, *other}, 0);
    int n = 0;
    for (concat.Rewind(); concat.Valid(); concat.Next()) ++n;
    EXPECT_EQ(n, 1);  // "d" of the next table is not reached
    ASSERT_FALSE(concat.Err().has_value());
    EXPECT_TRUE(Is(concat.Err().error(), ErrCorruptTable));
    // Closing succeeds although the read failed; the read error is reported by Err alone.
    ASSERT_TRUE(concat.Close().has_value());
  }
  {
    std::vector<std::unique_ptr<y::Iterator>> in;
    in.push_back((*t)->NewIterator(0));
    in.push_back((*other)->NewIterator(0));
    auto m = NewMergeIterator(std::move(in), false);
    int n = 0;
    for (m->Rewind(); m->Valid(); m->Next()) ++n;
    // "d" is intact in the other input, yet the merge stops after "a": going on would silently
    // skip the keys of the damaged table.
    EXPECT_EQ(n, 1);
    ASSERT_FALSE(m->Err().has_value());
    EXPECT_TRUE(Is(m->Err().error(), ErrCorruptTable));
    ASSERT_TRUE(m->Close().has_value());
  }
  ASSERT_TRUE((*t)->DecrRef().has_value());
  ASSERT_TRUE((*other)->DecrRef().has_value());
}

// The blocks and index were never enciphered, so reading them with a key yields no valid table.
// The mismatch must surface as ErrCorruptTable when the table is opened.
TEST(Corrupt, PlainTableOpenedWithADataKey) {
  Options o = PlainOptions();
  o.DataKey = TestDataKey();
  auto t = OpenInMemoryTable(BuildImage(PlainOptions(), 20), 1, o);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(Is(t.error(), ErrCorruptTable)) << t.error().message();
}

}  // namespace
}  // namespace kiv::qebdb::table
