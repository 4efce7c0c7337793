/*
 * Checks the log file's byte format and replay rules on real files in a temporary directory, along
 * with the encodings of value pointers and record headers. The log tests write records through
 * writeEntry, then inspect the raw file or replay it with iterate, comparing the entries seen and
 * the offset where valid data ends. The damage tests let the first logFile go, alter the bytes on
 * disk, then reopen and replay. Expected offsets come from the 20-byte file header plus records of
 * header, key, value and 4-byte checksum, so a change to the format shifts them.
 */
#include "qebdb/logfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crc32c/crc32c.h"
#include "qebdb/errors.h"
#include "qebdb/log_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/value_pointer.h"

namespace kiv::qebdb {
namespace {

using testutil::B;
using testutil::Bytes;
using testutil::Key;

// User meta and expiry are left at their defaults, so the record header takes 5 bytes as long as
// key and value are each shorter than 128 bytes.
struct Rec {
  Bytes key;
  Bytes value;
  uint8_t meta = 0;
};

class LogFileTest : public testing::Test {
 protected:
  // The logger has to be in opt_ before a logFile is built, because each logFile keeps its own
  // copy of the options.
  void SetUp() override {
    logger_ = std::make_shared<testutil::RecordingLogger>();
    opt_ = testutil::LogOptions(dir_.path());
    opt_.Logger = logger_;
  }

  // O_EXCL makes the open fail when the name exists, so a test that loops over rows removes the
  // file before calling this again.
  std::unique_ptr<logFile> Create(KeyRegistry* reg = nullptr, std::string name = "00001.mem") {
    auto lf = std::make_unique<logFile>(dir_.file(name), 1, reg, opt_);
    auto isNew = lf->open(O_RDWR | O_CREAT | O_EXCL, 4096);
    EXPECT_TRUE(isNew && *isNew);
    return lf;
  }
  // Needs a non-empty file: the size passed to open matters just for new or empty ones, and open
  // must then report false.
  std::unique_ptr<logFile> Reopen(KeyRegistry* reg = nullptr, std::string name = "00001.mem") {
    auto lf = std::make_unique<logFile>(dir_.file(name), 1, reg, opt_);
    auto isNew = lf->open(O_RDWR, 4096);
    EXPECT_TRUE(isNew) << isNew.error().message();
    EXPECT_FALSE(isNew && *isNew);
    return lf;
  }
  // A failed ASSERT leaves this helper but not the calling test, which goes on with the records
  // written so far.
  static void Write(logFile& lf, const std::vector<Rec>& recs) {
    std::vector<uint8_t> buf;
    for (const Rec& r : recs) {
      ASSERT_TRUE(lf.writeEntry(buf, r.key, y::ValueStruct{.Meta = r.meta, .Value = r.value}));
    }
  }
  // The keys (as text with their versions) replayed, and the valid end.
  static std::pair<std::vector<std::string>, uint32_t> Replay(logFile& lf) {
    std::vector<std::string> keys;
    auto end = lf.iterate(0, [&](const Entry& e, const valuePointer& vp) -> Result<void> {
      EXPECT_EQ(vp.Fid, lf.fid());
      EXPECT_EQ(vp.Offset, e.offset);
      // The pointer spans the whole record, so the 4 checksum bytes count too: key "a" with its
      // version and value "1" give 5 + 9 + 1 + 4 = 19.
      EXPECT_EQ(vp.Len, e.hlen + e.Key.size() + e.Value.size() + 4);
      // The text is copied out here because the entry is reused for the next record.
      keys.push_back(std::string(y::ParseKey(e.Key).begin(), y::ParseKey(e.Key).end()) + "@" +
                     std::to_string(y::ParseTs(e.Key)) + "=" + std::string(e.Value.begin(), e.Value.end()));
      return {};
    });
    EXPECT_TRUE(end) << end.error().message();
    // A failed replay yields 0, which no caller can mistake for a valid end, since the file header
    // alone takes 20 bytes.
    return {keys, end.value_or(0)};
  }

  testutil::TempDir dir_;
  std::shared_ptr<testutil::RecordingLogger> logger_;
  Options opt_;
};

TEST(ValuePointerTest, TwelveBytesLittleEndian) {
  const valuePointer p{0x01020304, 0x0a0b0c0d, 0x11223344};
  std::array<uint8_t, vptrSize> b{};
  p.Encode(b);
  EXPECT_EQ(Bytes(b.begin(), b.end()),
            (Bytes{0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x44, 0x33, 0x22, 0x11}));
  valuePointer q;
  q.Decode(b);
  EXPECT_EQ(q, p);
  EXPECT_FALSE(q.IsZero());
  // One byte short of a pointer. q still holds p at this point, so the check shows that a short
  // input resets the pointer instead of leaving the old value.
  q.Decode(std::span<const uint8_t>(b).first(11));
  EXPECT_TRUE(q.IsZero());
  EXPECT_EQ(fmt::format("{}", p), "{Fid:16909060 Len:168496141 Offset:287454020}");
}

TEST(LogHeaderTest, EncodeDecode) {
  struct Row {
    header h;
    size_t len;
  };
  // The two meta bytes are fixed and the other fields are varints of 7 bits per byte. So 300 takes
  // 2 bytes, 1 << 20 takes 3, and the largest values take 2 + 5 + 5 + 10 = 22.
  const Row rows[] = {
      {{.klen = 9, .vlen = 1, .expiresAt = 0, .meta = 0, .userMeta = 0}, 5},
      {{.klen = 300, .vlen = 1 << 20, .expiresAt = 300, .meta = bitTxn, .userMeta = 7}, 2 + 2 + 3 + 2},
      {{.klen = UINT32_MAX, .vlen = UINT32_MAX, .expiresAt = UINT64_MAX, .meta = 0xff, .userMeta = 0xff},
       maxHeaderSize},
  };
  for (const Row& row : rows) {
    std::array<uint8_t, maxHeaderSize> b{};
    ASSERT_EQ(row.h.Encode(b), row.len);
    header got;
    auto n = got.Decode(std::span<const uint8_t>(b).first(row.len));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, row.len);
    EXPECT_EQ(got.klen, row.h.klen);
    EXPECT_EQ(got.vlen, row.h.vlen);
    EXPECT_EQ(got.expiresAt, row.h.expiresAt);
    EXPECT_EQ(got.meta, row.h.meta);
    EXPECT_EQ(got.userMeta, row.h.userMeta);
    // Every shorter prefix ends inside the header.
    for (size_t cut = 0; cut < row.len; ++cut) {
      auto s = header().Decode(std::span<const uint8_t>(b).first(cut));
      ASSERT_FALSE(s);
      EXPECT_TRUE(Is(s.error(), errShortHeader));
    }
  }
  // Two meta bytes, then a key length of eleven continuation bytes. A 64-bit varint ends within
  // ten, so this must be reported as an overflow and not as a short header.
  Bytes overlong = {0, 0};
  overlong.insert(overlong.end(), 11, 0x80);
  overlong.push_back(0);
  auto r = header().Decode(overlong);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), errVarintOverflow));
}

TEST_F(LogFileTest, RecordLayout) {
  auto lf = Create();
  const Bytes key = Key("k", 5);
  Write(*lf, {{key, B("v")}});
  const Bytes file = testutil::ReadFile(dir_.file("00001.mem"));
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Bytes(8, 0));  // no data key
  // Meta, user meta, key length 9 (one letter and an 8-byte version), value length 1, expiry 0.
  Bytes want = {0x00, 0x00, 0x09, 0x01, 0x00};
  want.insert(want.end(), key.begin(), key.end());
  want.push_back('v');
  const uint32_t sum = crc32c::Checksum(want);
  // The checksum covers header, key and value, and is stored with its most significant byte first.
  for (int s = 24; s >= 0; s -= 8) want.push_back(static_cast<uint8_t>(sum >> s));
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 20 + static_cast<ptrdiff_t>(want.size())), want);
  EXPECT_EQ(lf->writeAt, 20 + want.size());
  // The zeroed bytes after it end the data.
  const auto [keys, end] = Replay(*lf);
  EXPECT_EQ(keys, std::vector<std::string>{"k@5=v"});
  EXPECT_EQ(end, lf->writeAt);
  EXPECT_TRUE(logger_->withLevel('W').empty());
}

TEST_F(LogFileTest, FreshLogReplaysNothing) {
  auto lf = Create();
  const auto [keys, end] = Replay(*lf);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(end, vlogHeaderSize);
}

// Entries of a transaction reach the callback only once a closing record names their version in
// decimal. The closing record itself is not passed on. If the transaction is broken or left open,
// the valid end falls back to where it began, even when its records are intact.
TEST_F(LogFileTest, TransactionRules) {
  const uint8_t T = bitTxn, F = bitFinTxn;
  const Bytes txnKey = Key("!vedada!txn", 7);
  struct Row {
    const char* name;
    std::vector<Rec> recs;
    std::vector<std::string> want;
    size_t validRecords;  // records before the valid end
  };
  const Row rows[] = {
      {"plain entries", {{Key("a", 1), B("1")}, {Key("b", 2), B("2")}}, {"a@1=1", "b@2=2"}, 2},
      {"closed transaction", {{Key("a", 7), B("1"), T}, {Key("b", 7), B("2"), T}, {txnKey, B("7"), F}},
       {"a@7=1", "b@7=2"}, 3},
      {"unclosed transaction", {{Key("x", 1), B("0")}, {Key("a", 7), B("1"), T}, {Key("b", 7), B("2"), T}},
       {"x@1=0"}, 1},
      {"closing value not a number", {{Key("a", 7), B("1"), T}, {txnKey, B("7x"), F}}, {}, 0},
      {"closing value names another version", {{Key("a", 7), B("1"), T}, {txnKey, B("8"), F}}, {}, 0},
      {"another version inside", {{Key("a", 7), B("1"), T}, {Key("b", 8), B("2"), T}, {txnKey, B("7"), F}}, {}, 0},
      {"plain entry inside", {{Key("a", 7), B("1"), T}, {Key("p", 3), B("3")}, {txnKey, B("7"), F}}, {}, 0},
      {"both bits count as transaction",
       {{Key("a", 7), B("1"), static_cast<uint8_t>(T | F)}, {txnKey, B("7"), F}},
       {"a@7=1"}, 2},
      {"two transactions, second open",
       {{Key("a", 7), B("1"), T}, {txnKey, B("7"), F}, {Key("b", 9), B("2"), T}},
       {"a@7=1"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_.file("00001.mem"));
    auto lf = Create();
    // ends[n] is the offset after n records, with ends[0] just past the file header, so
    // validRecords indexes it directly.
    std::vector<uint32_t> ends = {lf->writeAt};
    std::vector<uint8_t> buf;
    for (const Rec& r : row.recs) {
      ASSERT_TRUE(lf->writeEntry(buf, r.key, y::ValueStruct{.Meta = r.meta, .Value = r.value}));
      ends.push_back(lf->writeAt);
    }
    const auto [keys, end] = Replay(*lf);
    EXPECT_EQ(keys, row.want);
    EXPECT_EQ(end, ends[row.validRecords]);
  }
}

// Damaged bytes at the second record: the first stays, the rest is cut.
// Damage ends the data at the damaged record; what follows is still there
// to see: how far the written bytes reach, and the intact record after it.
TEST_F(LogFileTest, DamageEndsTheData) {
  struct Row {
    const char* name;
    std::function<void(Bytes& file, size_t at)> damage;
    size_t inserted;  // bytes the damage moves the later records by
  };
  // Writes 7 bits per byte, lowest first, with the top bit set on all but the last: 65537 becomes
  // 0x81 0x80 0x04. It overwrites in place, so callers first insert room for the extra bytes.
  auto putVarintAt = [](Bytes& f, size_t at, uint64_t v) {
    while (v >= 0x80) {
      f[at++] = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    f[at] = static_cast<uint8_t>(v);
  };
  // Within the second record the key length is at 2, the value length at 3, the key at 5, the
  // value at 14 and the checksum at 38. Rows that lengthen a varint drop as many zeroes from the
  // file's end, which keeps its size.
  const Row rows[] = {
      {"flipped value byte", [](Bytes& f, size_t at) { f[at + 20] ^= 1; }, 0},
      {"flipped checksum", [](Bytes& f, size_t at) { f[at + 5 + 9 + 24 + 3] ^= 1; }, 0},
      {"key length 65,537",
       [&](Bytes& f, size_t at) {
         f.insert(f.begin() + static_cast<ptrdiff_t>(at) + 3, 2, 0);
         f.resize(f.size() - 2);
         putVarintAt(f, at + 2, 65537);
       },
       2},
      {"value length past the file",
       [&](Bytes& f, size_t at) {
         f.insert(f.begin() + static_cast<ptrdiff_t>(at) + 3, 4, 0);
         f.resize(f.size() - 4);
         // Five varint bytes. The low 32 bits of this length are all zero, so cut to 32 bits it
         // would read as an empty value instead of one that is too long.
         putVarintAt(f, at + 3, uint64_t{1} << 34);
       },
       4},
      {"value length near 2^64",
       [&](Bytes& f, size_t at) {
         f.insert(f.begin() + static_cast<ptrdiff_t>(at) + 3, 9, 0);
         f.resize(f.size() - 9);
         // Ten varint bytes. Adding the 9 key bytes and 4 checksum bytes to this length in 64 bits
         // wraps round to 9, so a plain sum would look small enough to fit.
         putVarintAt(f, at + 3, UINT64_MAX - 3);
       },
       9},
      {"zeroed header", [](Bytes& f, size_t at) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(at), 5, 0); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_.file("00001.mem"));
    // With these records second is 20 + 23 = 43 and third is 43 + 42 = 85.
    uint32_t second, third;
    {
      auto lf = Create();
      Write(*lf, {{Key("a", 1), B("first")}});
      second = lf->writeAt;
      Write(*lf, {{Key("b", 2), Bytes(24, 'x')}});
      third = lf->writeAt;
      Write(*lf, {{Key("c", 3), B("third")}});
    }
    Bytes file = testutil::ReadFile(dir_.file("00001.mem"));
    row.damage(file, second);
    testutil::WriteFile(dir_.file("00001.mem"), file);
    auto lf = Reopen();
    const auto [keys, end] = Replay(*lf);
    EXPECT_EQ(keys, std::vector<std::string>{"a@1=first"});
    EXPECT_EQ(end, second);
    EXPECT_TRUE(logger_->withLevel('W').empty());
    // The damaged record and the one after it: 5 + 9 + 24 + 4 and
    // 5 + 9 + 5 + 4 bytes.
    const uint64_t written = lf->dataEnd(end);
    EXPECT_EQ(written, second + 42 + 23 + row.inserted);
    EXPECT_EQ(lf->intactAfter(end, written), std::optional<uint32_t>(third + row.inserted));
  }
}

// What a crash leaves after the last whole record is not mistaken for
// damage: a torn record at every length, alone or behind a zeroed header,
// and a torn record whose value holds bytes that read as a record header.
TEST_F(LogFileTest, TornTailIsNoDamage) {
  // The value of the last record looks like the start of another record
  // whose length would reach the end of the data.
  Bytes decoy = {0x00, 0x00, 0x09, 0x7f, 0x00};
  // The decoy header claims 127 value bytes, hence a record of 5 + 9 + 127 + 4 = 145 bytes, while
  // the decoy has 60.
  decoy.resize(60, 'd');
  uint32_t last;
  Bytes whole;
  {
    auto lf = Create();
    Write(*lf, {{Key("a", 1), B("first")}});
    last = lf->writeAt;
    Write(*lf, {{Key("b", 2), decoy}});
    whole = testutil::ReadFile(dir_.file("00001.mem"));
  }
  const uint32_t lastEnd = last + 5 + 9 + 60 + 4;
  // Runs from nothing left of the last record to just its final checksum byte missing. That last
  // step needs the byte to be non-zero, or zeroing it would leave the record whole; keep this in
  // mind when changing the key or decoy.
  for (uint32_t cut = last; cut < lastEnd; ++cut) {
    SCOPED_TRACE(cut);
    Bytes torn = whole;
    std::fill(torn.begin() + cut, torn.end(), 0);
    testutil::WriteFile(dir_.file("00001.mem"), torn);
    auto lf = Reopen();
    const auto [keys, end] = Replay(*lf);
    EXPECT_EQ(end, last);
    const uint64_t written = lf->dataEnd(end);
    // Less than the cut is possible, because kept bytes may be zero themselves, such as the two
    // meta bytes.
    EXPECT_LE(written, cut);
    EXPECT_EQ(lf->intactAfter(end, written), std::nullopt);
  }
}

TEST_F(LogFileTest, OverlongVarintFailsTheReplay) {
  {
    auto lf = Create();
    Write(*lf, {{Key("a", 1), B("first")}});
  }
  Bytes file = testutil::ReadFile(dir_.file("00001.mem"));
  const size_t at = 20 + 5 + 9 + 5 + 4;
  // Fills the key length of the would-be next record with twelve continuation bytes. Unlike the
  // damage above, which ends the data quietly, this makes iterate return an error.
  std::fill(file.begin() + static_cast<ptrdiff_t>(at) + 2, file.begin() + static_cast<ptrdiff_t>(at) + 14, 0x80);
  testutil::WriteFile(dir_.file("00001.mem"), file);
  auto lf = Reopen();
  auto r = lf->iterate(0, [](const Entry&, const valuePointer&) -> Result<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), errVarintOverflow));
}

TEST_F(LogFileTest, CallbackErrorIsWrapped) {
  auto lf = Create();
  Write(*lf, {{Key("a", 1), B("1")}});
  // Static storage lets the lambda below use it without a capture.
  static constexpr Sentinel boom{"boom"};
  auto r = lf->iterate(0, [](const Entry&, const valuePointer&) -> Result<void> { return Fail(boom); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), boom));
  EXPECT_EQ(r.error().message(), "Iteration function. Path=" + dir_.file("00001.mem") + ". Error=boom");
}

// The record offset is part of the IV, so equal records at different offsets must differ on disk.
// The reopened file has to find its data key and base IV through its own header for the replay to
// give the clear text back.
TEST_F(LogFileTest, EncipheredRecordsDependOnTheirOffset) {
  auto reg = testutil::OpenRegistry(dir_.path(), Bytes(32, 0x42));
  ASSERT_TRUE(reg);
  auto lf = Create(reg.get());
  ASSERT_TRUE(lf->encryptionEnabled());
  const Bytes key = Key("secret", 5);
  const uint32_t first = lf->writeAt;
  Write(*lf, {{key, B("value")}});
  const uint32_t second = lf->writeAt;
  Write(*lf, {{key, B("value")}});
  const uint32_t len = second - first;
  const Bytes file = testutil::ReadFile(dir_.file("00001.mem"));
  const Bytes a(file.begin() + first, file.begin() + first + len);
  const Bytes b(file.begin() + second, file.begin() + second + len);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::search(file.begin(), file.end(), key.begin(), key.begin() + 6), file.end());  // no clear key
  auto re = Reopen(reg.get());
  EXPECT_EQ(re->keyID(), lf->keyID());
  const auto [keys, end] = Replay(*re);
  EXPECT_EQ(keys, (std::vector<std::string>{"secret@5=value", "secret@5=value"}));
  EXPECT_EQ(end, second + len);
}

TEST_F(LogFileTest, UnknownDataKeyFailsTheOpen) {
  {
    auto reg = testutil::OpenRegistry(dir_.path(), Bytes(16, 1));
    auto lf = Create(reg.get());
  }
  Bytes file = testutil::ReadFile(dir_.file("00001.mem"));
  // The key id is big-endian in bytes 0 to 7, so this sets its lowest byte.
  file[7] = 99;
  testutil::WriteFile(dir_.file("00001.mem"), file);
  auto reg = testutil::OpenRegistry(dir_.path(), Bytes(16, 1));
  // Built by hand because Reopen expects the open to succeed.
  logFile lf(dir_.file("00001.mem"), 1, reg.get(), opt_);
  auto r = lf.open(O_RDWR, 4096);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "While opening vlog file 1 err: Error for the KEY ID 99 err: Invalid datakey id");
}

TEST_F(LogFileTest, ReadChecksBounds) {
  auto lf = Create();
  Write(*lf, {{Key("a", 1), B("1")}});
  // read refuses bytes past size, so it is set to the end of the record just written.
  lf->size.store(lf->writeAt);
  const uint32_t len = lf->writeAt - 20;
  EXPECT_TRUE(lf->read({1, len, 20}));
  // One byte past size, an offset at the end of the mapping, and two whose sums wrap in 32 bits:
  // 20 + UINT32_MAX gives 19, and UINT32_MAX + 10 gives 9.
  const valuePointer bad[] = {{1, len + 1, 20}, {1, 1, 4096}, {1, UINT32_MAX, 20}, {1, 10, UINT32_MAX}};
  for (const valuePointer& p : bad) {
    auto r = lf->read(p);
    ASSERT_FALSE(r) << fmt::format("{}", p);
    EXPECT_TRUE(Is(r.error(), y::ErrEOF));
  }
}

}  // namespace
}  // namespace kiv::qebdb
