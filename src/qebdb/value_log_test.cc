/*
 * Runs the value log against real files in a temporary directory and checks what it writes, reads
 * back, cuts and deletes. A test sets opt_ and, for encryption, registry_ before Open, because
 * init takes both there. Batch then builds requests, write stores their large values and fills
 * Ptrs, and ExpectValue reads each pointer back under its entry's key and version. Faults are
 * injected at the file layer, and a crash is played by dropping the log without Close, so the next
 * Open has to recover the file. Values read from the log are let go before Close, which waits for
 * readers.
 */
#include "qebdb/value_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/log_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/durable.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

using testutil::B;
using testutil::Bytes;
using testutil::Key;

// Requests owned by the test.
struct Batch {
  // Holds one reference per request, taken in add and given back in the destructor. A copied Batch
  // would give the same references back twice, so a Batch is passed by reference or kept behind a
  // pointer.
  std::vector<request*> reqs;
  ~Batch() {
    for (request* r : reqs) r->DecrRef();
  }
  // Appends one request with an entry per (key, value size) pair, all at the same version. The
  // returned reference stays good when more requests are added, since reqs holds pointers and its
  // growth does not move the requests.
  request& add(std::vector<std::pair<std::string, size_t>> kvs, uint64_t version = 1) {
    request* r = getRequest();
    r->IncrRef();
    for (const auto& [k, n] : kvs) {
      // The fill byte follows from the size, so a reader can tell values of different length
      // apart: 100 bytes are all 'w' (100 % 26 = 22), 64 bytes are all 'm' (64 % 26 = 12).
      Entry e = NewEntry(Key(k, version), Bytes(n, static_cast<uint8_t>('a' + n % 26)));
      e.version = version;
      r->Entries.push_back(std::move(e));
    }
    reqs.push_back(r);
    return *r;
  }
};

// Every test gets its own directory, options and recording logger. The log keeps only a raw
// pointer to the registry, so the fixture owns the registry and outlives any log a test body
// opens.
class ValueLogTest : public testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<testutil::RecordingLogger>();
    opt_ = testutil::LogOptions(dir_.path());
    opt_.Logger = logger_;
  }
  std::unique_ptr<valueLog> Open(const Options& opt) {
    auto vl = std::make_unique<valueLog>();
    // With a null threshold the entries fall back to opt.ValueThreshold, which keeps the split
    // between inline and logged values fixed at 64 bytes. init has to come before open, which
    // works from the options it stores.
    vl->init(opt, registry_.get(), nullptr);
    auto r = vl->open();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; a log whose open failed is still handed to the test.
    EXPECT_TRUE(r) << r.error().message();
    return vl;
  }
  std::unique_ptr<valueLog> Open() { return Open(opt_); }
  std::vector<std::string> Vlogs() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".vlog") out.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order. Sorting makes the lists comparable, and
    // zero-padded names sort in file id order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads the value of request entry i and checks it.
  static void ExpectValue(valueLog& vl, const request& r, size_t i) {
    const Entry& e = r.Entries[i];
    // The stored key carries the version at its end, so it is split into user key and version, the
    // two things Read checks against the record.
    auto v = vl.Read(r.Ptrs[i], y::ParseKey(e.Key), y::ParseTs(e.Key));
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_TRUE(std::equal(v->Value.begin(), v->Value.end(), e.Value.begin(), e.Value.end()));
  }

  testutil::TempDir dir_;
  std::shared_ptr<testutil::RecordingLogger> logger_;
  Options opt_;
  std::unique_ptr<KeyRegistry> registry_;
};

// Follows three opens. File 1 is the newest at the second open and is kept though empty; at the
// third it is an older file with nothing but its header and is deleted, while file 2 is now the
// newest and stays.
TEST_F(ValueLogTest, EveryOpenStartsANewFile) {
  auto vl = Open();
  EXPECT_EQ(Vlogs(), std::vector<std::string>{"000001.vlog"});
  // While it is written, the file is held at twice ValueLogFileSize, so records can run past the
  // limit before rotation. Close cuts it back to the bytes used, here just the header.
  EXPECT_EQ(std::filesystem::file_size(dir_.file("000001.vlog")), static_cast<uintmax_t>(2 * opt_.ValueLogFileSize));
  ASSERT_TRUE(vl->Close());
  EXPECT_EQ(std::filesystem::file_size(dir_.file("000001.vlog")), vlogHeaderSize);
  vl = Open();  // the newest is kept however small
  EXPECT_EQ(Vlogs(), (std::vector<std::string>{"000001.vlog", "000002.vlog"}));
  ASSERT_TRUE(vl->Close());
  vl = Open();  // an older file with only its header goes
  EXPECT_EQ(Vlogs(), (std::vector<std::string>{"000002.vlog", "000003.vlog"}));
  EXPECT_EQ(vl->sortedFids(), (std::vector<uint32_t>{2, 3}));
  ASSERT_TRUE(vl->Close());
}

// Both 7.vlog and 000007.vlog parse to id 7, and 99999999999 is above the largest 32-bit id,
// 4294967295. Messages are matched by prefix and suffix because which of two duplicates gets named
// depends on directory order.
TEST_F(ValueLogTest, BadFileNamesFailTheOpen) {
  struct Row {
    std::vector<std::string> names;
    std::string prefix, suffix;
  };
  const Row rows[] = {
      {{"7.vlog", "000007.vlog"}, "Duplicate file found. Please delete one.. Path=", ". Error=<nil>"},
      {{"abc.vlog"}, "Unable to parse log id.. Path=abc.vlog. Error=",
       "strconv.ParseUint: parsing \"abc\": invalid syntax"},
      {{"99999999999.vlog"}, "Unable to parse log id.. Path=99999999999.vlog", "value out of range"},
  };
  for (const Row& row : rows) {
    // Files of the row before would make this row's open fail for the wrong reason.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
    for (const std::string& n : row.names) testutil::WriteFile(dir_.file(n), Bytes(20, 0));
    valueLog vl;
    vl.init(opt_, nullptr, nullptr);
    auto r = vl.open();
    ASSERT_FALSE(r);
    const std::string msg(r.error().message());
    EXPECT_TRUE(msg.starts_with(row.prefix)) << msg;
    EXPECT_TRUE(msg.ends_with(row.suffix)) << msg;
  }
}

// The threshold is inclusive: 63 bytes stay inline and get a zero pointer, 64 bytes go to the
// file.
TEST_F(ValueLogTest, ThresholdDecidesWhatIsWritten) {
  auto vl = Open();
  Batch b;
  request& r = b.add({{"short", 63}, {"exact", 64}, {"long", 1000}});
  ASSERT_TRUE(vl->write(b.reqs));
  ASSERT_EQ(r.Ptrs.size(), 3u);
  EXPECT_TRUE(r.Ptrs[0].IsZero());
  // The record is 86 bytes: a 5-byte header, a 13-byte key ("exact" plus 8 bytes of version), 64
  // value bytes and a 4-byte checksum. It starts right after the file header, as the inline entry
  // before it took no room in the file.
  EXPECT_EQ(r.Ptrs[1], (valuePointer{1, 5 + 13 + 64 + 4, vlogHeaderSize}));
  EXPECT_EQ(r.Ptrs[2].Offset, r.Ptrs[1].Offset + r.Ptrs[1].Len);
  EXPECT_EQ(vl->writableLogOffset(), r.Ptrs[2].Offset + r.Ptrs[2].Len);
  ExpectValue(*vl, r, 1);
  ExpectValue(*vl, r, 2);
  ASSERT_TRUE(vl->Close());
  EXPECT_EQ(std::filesystem::file_size(dir_.file("000001.vlog")), r.Ptrs[2].Offset + r.Ptrs[2].Len);
}

// Each row bends one part of a good pointer or of the key asked for. A row with neither a sentinel
// nor a text only requires a failure, since bytes decoded from the middle of a record may fail in
// more than one way.
TEST_F(ValueLogTest, ReadRefusesWhatIsNotItsEntry) {
  auto vl = Open();
  Batch b;
  request& r = b.add({{"key", 100}}, 5);
  ASSERT_TRUE(vl->write(b.reqs));
  const valuePointer p = r.Ptrs[0];
  struct Row {
    const char* name;
    valuePointer vp;
    std::string key;
    uint64_t version;
    const Sentinel* is;
    std::string text;
  };
  const Row rows[] = {
      {"another key", p, "kez", 5, &ErrValueLogCorrupt, ""},
      {"another version", p, "key", 4, &ErrValueLogCorrupt, ""},
      {"unknown file", {9, p.Len, p.Offset}, "key", 5, nullptr, "file with ID: 9 not found"},
      {"past the written end", {1, p.Len, p.Offset + p.Len}, "key", 5, nullptr,
       fmt::format("Invalid value pointer offset: {} greater than current offset: {}", p.Offset + p.Len,
                   p.Offset + p.Len)},
      {"longer than the file", {1, p.Len + 1, p.Offset}, "key", 5, &y::ErrEOF, ""},
      {"inside the record", {1, 10, p.Offset + 1}, "key", 5, nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto v = vl->Read(row.vp, B(row.key), row.version);
    ASSERT_FALSE(v);
    if (row.is) {
      EXPECT_TRUE(Is(v.error(), *row.is)) << v.error().message();
    }
    if (!row.text.empty()) {
      EXPECT_EQ(v.error().message(), row.text);
    }
  }
  // Nothing stays held: the file can be sealed.
  ASSERT_TRUE(vl->Close());
}

// A file rotates when its count goes above the limit, not when it reaches it. With a limit of 1,
// "a" leaves file 1 open, "b" brings the count to 2 and starts file 2, and the two entries of the
// last request fill file 2 and start file 3.
TEST_F(ValueLogTest, RotationByEntriesIsStrict) {
  opt_.ValueLogMaxEntries = 1;
  auto vl = Open();
  Batch b;
  b.add({{"a", 100}});
  ASSERT_TRUE(vl->write(b.reqs));
  EXPECT_EQ(Vlogs(), std::vector<std::string>{"000001.vlog"});
  Batch c;
  c.add({{"b", 100}});
  c.add({{"c", 100}, {"d", 100}});
  ASSERT_TRUE(vl->write(c.reqs));
  // The first request brought the count to 2: a new file before the next.
  EXPECT_EQ(Vlogs(), (std::vector<std::string>{"000001.vlog", "000002.vlog", "000003.vlog"}));
  EXPECT_EQ(c.reqs[1]->Ptrs[0].Fid, 2u);
  EXPECT_EQ(c.reqs[1]->Ptrs[1].Fid, 2u);  // a request never crosses files
  // Sealing cut file 1 exactly after its second record: the end of "a" plus the length of "b".
  EXPECT_EQ(std::filesystem::file_size(dir_.file("000001.vlog")), b.reqs[0]->Ptrs[0].Offset + b.reqs[0]->Ptrs[0].Len + c.reqs[0]->Ptrs[0].Len);
  ExpectValue(*vl, *b.reqs[0], 0);
  ExpectValue(*vl, *c.reqs[1], 1);
  ASSERT_TRUE(vl->Close());
}

TEST_F(ValueLogTest, RotationBySizeIsStrict) {
  auto vl = Open();
  const uint32_t limit = static_cast<uint32_t>(opt_.ValueLogFileSize);
  // One request that ends exactly at the limit, then one byte past it.
  const size_t rec = 5 + 10 + 4;  // header (3-byte value length) + key + checksum
  Batch b;
  // The overhead taken off is rec + 1 = 20 bytes: a 7-byte header (5 with a one-byte value length,
  // 2 more for three bytes), a 9-byte key and a 4-byte checksum. The record thus ends at the limit
  // itself, which must not rotate; the next record passes it and does.
  b.add({{"a", limit - vlogHeaderSize - rec - 1}});
  ASSERT_TRUE(vl->write(b.reqs));
  ASSERT_EQ(vl->writableLogOffset(), limit);
  EXPECT_EQ(Vlogs(), std::vector<std::string>{"000001.vlog"});
  Batch c;
  c.add({{"b", 100}});
  ASSERT_TRUE(vl->write(c.reqs));
  EXPECT_EQ(Vlogs(), (std::vector<std::string>{"000001.vlog", "000002.vlog"}));
  ASSERT_TRUE(vl->Close());
}

// A request past twice the file size grows the file while a reader holds a
// value of it; sealing the file afterwards waits for that reader.
TEST_F(ValueLogTest, GrowsUnderAHeldValue) {
  auto vl = Open();
  Batch b;
  request& first = b.add({{"first", 1000}});
  ASSERT_TRUE(vl->write(b.reqs));
  std::atomic<bool> holding{false};
  // The reader keeps its value until the write offset is past twice the file size, so the file has
  // to grow while the value is held. The bytes are compared only after that, which shows the old
  // view stayed valid.
  std::thread reader([&] {
    auto held = vl->Read(first.Ptrs[0], B("first"), 1);
    ASSERT_TRUE(held);
    holding = true;
    while (vl->writableLogOffset() <= 2 * opt_.ValueLogFileSize) std::this_thread::yield();
    EXPECT_TRUE(std::all_of(held->Value.begin(), held->Value.end(),
                            [&](uint8_t x) { return x == first.Entries[0].Value[0]; }));
    held->release();
  });
  while (!holding) std::this_thread::yield();
  Batch c;
  std::vector<std::pair<std::string, size_t>> big;
  // 30 values of 100000 bytes make about 3 MB in a single request. A request stays in one file, so
  // the file must grow instead of rotating halfway, and every pointer names file 1.
  for (int i = 0; i < 30; ++i) big.emplace_back("big" + std::to_string(i), 100000);
  request& r = c.add(big);
  ASSERT_TRUE(vl->write(c.reqs));
  reader.join();
  EXPECT_EQ(r.Ptrs.back().Fid, 1u);
  for (size_t i = 0; i < big.size(); i += 7) ExpectValue(*vl, r, i);
  ASSERT_TRUE(vl->Close());
}

// Since the checksum still holds, the replay at open finds nothing to cut. The damage only shows
// when Read compares the deciphered key with the key asked for.
TEST_F(ValueLogTest, DamagedHeaderIsReportedAsCorruption) {
  registry_ = testutil::OpenRegistry(dir_.path(), Bytes(16, 3));
  Batch b;
  {
    auto vl = Open();
    b.add({{"key", 500}});
    ASSERT_TRUE(vl->write(b.reqs));
    ExpectValue(*vl, *b.reqs[0], 0);
    ASSERT_TRUE(vl->Close());
  }
  Bytes file = testutil::ReadFile(dir_.file("000001.vlog"));
  file[12] ^= 0x10;  // a base IV byte: every record deciphers to noise, its CRC still holds
  testutil::WriteFile(dir_.file("000001.vlog"), file);
  auto vl = Open();
  auto v = vl->Read(b.reqs[0]->Ptrs[0], B("key"), 1);
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), ErrValueLogCorrupt)) << v.error().message();
  ASSERT_TRUE(vl->Close());
}

TEST_F(ValueLogTest, VerifyValueChecksum) {
  opt_.ValueLogMaxEntries = 0;  // sealed after the write: not replayed at open
  Batch b;
  {
    auto vl = Open();
    b.add({{"key", 500}});
    ASSERT_TRUE(vl->write(b.reqs));
    ASSERT_TRUE(vl->Close());
  }
  Bytes file = testutil::ReadFile(dir_.file("000001.vlog"));
  // The value starts 17 bytes into the record (a 6-byte header and an 11-byte key), so this flips
  // a bit of value byte 83. The key still matches, and only the checksum can tell.
  file[vlogHeaderSize + 100] ^= 1;
  testutil::WriteFile(dir_.file("000001.vlog"), file);
  opt_.VerifyValueChecksum = true;
  auto vl = Open();
  auto v = vl->Read(b.reqs[0]->Ptrs[0], B("key"), 1);
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), y::ErrChecksumMismatch));
  EXPECT_EQ(v.error().message(), fmt::format("value corrupted for vp: {} err: checksum mismatch", b.reqs[0]->Ptrs[0]));
  ASSERT_TRUE(vl->Close());
}

TEST_F(ValueLogTest, EncipheredValuesReadBack) {
  registry_ = testutil::OpenRegistry(dir_.path(), Bytes(24, 9));
  auto vl = Open();
  Batch b;
  request& r = b.add({{"a", 100}, {"b", 5000}});
  ASSERT_TRUE(vl->write(b.reqs));
  ExpectValue(*vl, r, 0);
  ExpectValue(*vl, r, 1);
  const Bytes file = testutil::ReadFile(dir_.file("000001.vlog"));
  const Bytes plain(100, r.Entries[0].Value[0]);
  // Reading back alone would also succeed if the values were stored in plain text, so the raw file
  // is searched for the first value, 100 times 'w'.
  EXPECT_EQ(std::search(file.begin(), file.end(), plain.begin(), plain.end()), file.end());
  ASSERT_TRUE(vl->Close());
}

// A failed flush must fail the write, as the caller would otherwise take the values for durable,
// and it is logged as one error. The log stays usable: once the fault is gone, the next batch goes
// through.
TEST_F(ValueLogTest, FailedSyncFailsTheBatch) {
  opt_.SyncWrites = true;
  auto vl = Open();
  Batch b;
  b.add({{"a", 100}});
  {
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
      if (op == y::FileOp::Sync && name.ends_with(".vlog")) return {EIO, 0};
      return {};
    });
    auto r = vl->write(b.reqs);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Unable to sync value log"), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(logger_->withLevel('E').size(), 1u);
  Batch c;
  c.add({{"b", 100}});
  ASSERT_TRUE(vl->write(c.reqs));
  ASSERT_TRUE(vl->Close());
}

// With synced writes the file is flushed only when something was appended
// to it since its last flush: a batch of inline values leaves it alone.
TEST_F(ValueLogTest, SyncedWritesFlushOnlyAnAppendedFile) {
  opt_.SyncWrites = true;
  auto vl = Open();
  std::atomic<int> syncs{0};
  // Installed after Open, so flushes made while creating the file are not counted.
  y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
    if (op == y::FileOp::Sync && name.ends_with(".vlog")) ++syncs;
    return {};
  });
  struct Step {
    const char* what;
    std::vector<std::pair<std::string, size_t>> kvs;  // values of 64 bytes or more go to the file
    int syncs;                                       // flushes so far
  };
  // Only "a" and "f" reach 64 bytes, so the count moves at the first and fourth steps and stands
  // still at the others.
  const Step steps[] = {
      {"a first large value", {{"a", 100}}, 1},
      {"inline values only", {{"b", 10}, {"c", 20}}, 1},
      {"inline again", {{"d", 5}}, 1},
      {"a large value among inline ones", {{"e", 10}, {"f", 200}}, 2},
      {"inline after it", {{"g", 10}}, 2},
  };
  // Held by pointer because a growing vector would copy the batches and destroy the old ones,
  // dropping references that are still in use.
  std::vector<std::unique_ptr<Batch>> batches;
  for (const Step& st : steps) {
    batches.push_back(std::make_unique<Batch>());
    batches.back()->add(st.kvs);
    ASSERT_TRUE(vl->write(batches.back()->reqs)) << st.what;
    EXPECT_EQ(syncs.load(), st.syncs) << st.what;
  }
  for (const auto& b : batches) {
    for (size_t i = 0; i < b->reqs[0]->Entries.size(); ++i) {
      if (!b->reqs[0]->Ptrs[i].IsZero()) ExpectValue(*vl, *b->reqs[0], i);
    }
  }
}

// Every new file's name is made durable before a value is written to it:
// after a power cut right after the writes, the files and their values are
// there, also those of a file made by rotation, and DISCARD.
TEST_F(ValueLogTest, NewFilesAreDurableBeforeTheyAreWritten) {
  opt_.SyncWrites = true;
  opt_.ValueLogMaxEntries = 1;
  Batch b;
  testutil::TempDir restored;
  {
    y::DurabilityRecorder recorder;
    ASSERT_TRUE(recorder.Adopt(dir_.path()));
    auto vl = Open();
    for (int i = 0; i < 3; ++i) b.add({{"k" + std::to_string(i), 100}});
    for (request* r : b.reqs) ASSERT_TRUE(vl->write(std::vector<request*>{r}));
    // The cut comes before Close, so that flushes made by Close cannot stand in for ones the
    // writes should have made.
    recorder.Cut();
    ASSERT_TRUE(vl->Close());
    ASSERT_TRUE(recorder.Restore(dir_.path(), restored.path()));
  }
  // With a limit of 1 the second request brings file 1 to two entries and rotates, so the third
  // lands in file 2. This makes sure the restored files include one made by rotation.
  ASSERT_EQ(b.reqs[2]->Ptrs[0].Fid, 2u);
  EXPECT_TRUE(std::filesystem::exists(restored.file("DISCARD")));
  Options ro = opt_;
  ro.Dir = ro.ValueDir = restored.path();
  // A read-only open neither cuts nor adds a file, so the values are read from the restored files
  // just as the power cut left them.
  ro.ReadOnly = true;
  auto vl = Open(ro);
  for (const request* r : b.reqs) ExpectValue(*vl, *r, 0);
  ASSERT_TRUE(vl->Close());
}

// A file that could not be made (no room, a failing device) is not left
// behind, and a later write makes it.
TEST_F(ValueLogTest, FailedNewFileLeavesNothing) {
  opt_.ValueLogMaxEntries = 1;
  auto vl = Open();
  Batch b;
  b.add({{"a", 100}});
  b.add({{"b", 100}});
  b.add({{"c", 100}});
  // The next write fills the file: it makes the next one.
  ASSERT_TRUE(vl->write(std::vector<request*>{b.reqs[0]}));
  for (y::FileOp op : {y::FileOp::Allocate, y::FileOp::Write, y::FileOp::Sync}) {
    SCOPED_TRACE(static_cast<int>(op));
    y::ScopedFileFaults faults([&](y::FileOp o, std::string_view name, size_t) -> y::FileFault {
      // Allocation and write faults hit the new file itself. The sync fault hits the directory,
      // because flushing the directory is what makes the new file's name durable.
      const bool target = op == y::FileOp::Sync ? name == dir_.path() : name.ends_with("000002.vlog");
      return o == op && target ? y::FileFault{.err = ENOSPC} : y::FileFault{};
    });
    auto r = vl->write(std::vector<request*>{b.reqs[1]});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().message();
    EXPECT_EQ(Vlogs(), std::vector<std::string>{"000001.vlog"});
  }
  ASSERT_TRUE(vl->write(std::vector<request*>{b.reqs[2]}));
  EXPECT_EQ(Vlogs(), (std::vector<std::string>{"000001.vlog", "000002.vlog"}));
  ExpectValue(*vl, *b.reqs[0], 0);
  ExpectValue(*vl, *b.reqs[2], 0);
  ASSERT_TRUE(vl->Close());
}

// A record that could not be written whole is taken back: the next write
// takes its place, and reopening (which cuts the newest file after its
// last valid record) keeps everything written after it.
TEST_F(ValueLogTest, FailedWriteLeavesNoTornRecord) {
  // The record is 118 bytes (5 + 9 + 100 + 4), so the failures fall before it, inside its key (7)
  // and inside its value (90).
  for (size_t partial : {size_t{0}, size_t{7}, size_t{90}}) {
    SCOPED_TRACE(partial);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
    Batch ok;
    Batch later;
    {
      auto vl = Open();
      ok.add({{"a", 100}});
      ASSERT_TRUE(vl->write(ok.reqs));
      Batch failed;
      failed.add({{"b", 100}});
      {
        std::atomic<bool> once{true};
        y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
          // Only the first write fails; exchange turns the fault off so that whatever follows in
          // the same scope goes through.
          if (op == y::FileOp::Write && name.ends_with(".vlog") && once.exchange(false)) return {ENOSPC, partial};
          return {};
        });
        ASSERT_FALSE(vl->write(failed.reqs));
      }
      later.add({{"c", 100}});
      ASSERT_TRUE(vl->write(later.reqs));
      // The later record starts where the failed one did. Left-over bytes in between would end the
      // valid part of the file at the next open, and the later record would be lost or the open
      // refused.
      EXPECT_EQ(later.reqs[0]->Ptrs[0].Offset, ok.reqs[0]->Ptrs[0].Offset + ok.reqs[0]->Ptrs[0].Len);
      // A crash: no close.
    }
    auto vl = Open();
    ExpectValue(*vl, *ok.reqs[0], 0);
    ExpectValue(*vl, *later.reqs[0], 0);
    ASSERT_TRUE(vl->Close());
  }
}

// The newest file torn at every byte of its last record: reopening keeps
// exactly the complete records.
TEST_F(ValueLogTest, TornNewestFileAtEveryOffset) {
  Batch b;
  {
    auto vl = Open();
    b.add({{"a", 70}});
    b.add({{"b", 70}});
    b.add({{"c", 70}});
    ASSERT_TRUE(vl->write(b.reqs));
  }
  const Bytes whole = testutil::ReadFile(dir_.file("000001.vlog"));
  const valuePointer last = b.reqs[2]->Ptrs[0];
  for (bool zeroed : {false, true}) {
    // Each record is 88 bytes, so this covers 89 cuts, from none of the last record to all of it.
    // Each is tried as a short file and as a full-size file with zeros after the cut, the shape a
    // crash leaves when space was set aside in advance.
    for (uint32_t cut = last.Offset; cut <= last.Offset + last.Len; ++cut) {
      SCOPED_TRACE(fmt::format("cut at {}, {}", cut, zeroed ? "zeroed" : "short file"));
      for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
      Bytes torn(whole.begin(), whole.begin() + cut);
      if (zeroed) torn.resize(whole.size(), 0);
      testutil::WriteFile(dir_.file("000001.vlog"), torn);
      auto vl = Open();
      const bool complete = cut == last.Offset + last.Len;
      // File 1 is the newest at this open, so it is the one cut: back to the start of the torn
      // record, or just after the last record when that is whole.
      EXPECT_EQ(std::filesystem::file_size(dir_.file("000001.vlog")), complete ? cut : last.Offset);
      ExpectValue(*vl, *b.reqs[0], 0);
      ExpectValue(*vl, *b.reqs[1], 0);
      EXPECT_EQ(vl->Read(last, B("c"), 1).has_value(), complete);
      ASSERT_TRUE(vl->Close());
    }
  }
}

// Retiring with iterators open takes the file out of sortedFids at once but leaves it readable.
// The first decrIteratorCount brings the count from 2 to 1 and changes nothing; the second brings
// it to 0 and deletes the file.
TEST_F(ValueLogTest, RetiredFileWaitsForIterators) {
  opt_.ValueLogMaxEntries = 0;  // a new file after every request
  auto vl = Open();
  Batch b;
  request& r = b.add({{"a", 100}});
  ASSERT_TRUE(vl->write(b.reqs));
  ASSERT_EQ(r.Ptrs[0].Fid, 1u);
  ASSERT_EQ(vl->sortedFids(), (std::vector<uint32_t>{1, 2}));
  vl->discard()->Update(1, 50);

  vl->incrIteratorCount();
  vl->incrIteratorCount();
  ASSERT_TRUE(vl->retireFile(1));
  EXPECT_EQ(vl->sortedFids(), std::vector<uint32_t>{2});
  ExpectValue(*vl, r, 0);
  ASSERT_TRUE(vl->decrIteratorCount());
  ExpectValue(*vl, r, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("000001.vlog")));
  ASSERT_TRUE(vl->decrIteratorCount());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("000001.vlog")));
  EXPECT_FALSE(vl->Read(r.Ptrs[0], B("a"), 1));
  // Adding zero reads the count back: the 50 bytes recorded above were reset along with the file,
  // so they cannot be charged to it later.
  EXPECT_EQ(vl->discard()->Update(1, 0), 0);

  // With no iterator the file goes at once; a second retire finds nothing.
  ASSERT_TRUE(vl->retireFile(2));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("000002.vlog")));
  auto again = vl->retireFile(2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Unable to find fid: 2");
  ASSERT_TRUE(vl->Close());
}

TEST_F(ValueLogTest, ReadOnlyOpenChangesNothing) {
  Batch b;
  {
    auto vl = Open();
    b.add({{"a", 100}});
    ASSERT_TRUE(vl->write(b.reqs));
    // A crash leaves the newest file at its full size.
  }
  Options ro = opt_;
  ro.ReadOnly = true;
  auto vl = Open(ro);
  EXPECT_EQ(Vlogs(), std::vector<std::string>{"000001.vlog"});
  ExpectValue(*vl, *b.reqs[0], 0);
  ASSERT_TRUE(vl->Close());
  // The size is still the full one a crash left, so neither the read-only open nor its Close cut
  // the file.
  EXPECT_EQ(std::filesystem::file_size(dir_.file("000001.vlog")), static_cast<uintmax_t>(2 * opt_.ValueLogFileSize));
}

// Readers, iterators counting in and out, a writer that rotates files and
// a collector that retires old ones, all at once.
TEST_F(ValueLogTest, ConcurrentReadsWritesAndRetirement) {
  opt_.ValueLogMaxEntries = 20;
  auto vl = Open();
  struct Written {
    valuePointer vp;
    std::string key;
    uint8_t fill;
    size_t len;
  };
  std::mutex mu;
  std::vector<Written> live;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};

  std::thread writer([&] {
    for (int i = 0; i < 150; ++i) {
      Batch b;
      request& r = b.add({{"k" + std::to_string(i), 100 + static_cast<size_t>(i)}, {"s" + std::to_string(i), 3}});
      auto w = vl->write(b.reqs);
      EXPECT_TRUE(w) << w.error().message();
      std::lock_guard l(mu);
      live.push_back({r.Ptrs[0], "k" + std::to_string(i), r.Entries[0].Value[0], r.Entries[0].Value.size()});
    }
    done = true;
  });
  std::thread collector([&] {
    while (!done) {
      uint32_t oldest = 0;
      {
        // maxFidLocked needs filesLock held. The lock is dropped before sortedFids and retireFile,
        // which are not *Locked calls.
        std::shared_lock l(vl->filesLock());
        const uint32_t maxFid = vl->maxFidLocked();
        // Files up to maxFid - 3 may go, so the newest three stay: at maxFid 5, files 1 and 2 can
        // be retired.
        if (maxFid > 3) oldest = maxFid - 3;
      }
      if (oldest != 0 && vl->sortedFids().front() <= oldest) {
        const uint32_t fid = vl->sortedFids().front();
        {
          std::lock_guard l(mu);
          // Pointers into the file leave live before the file is retired, so no reader can pick
          // one afterwards. A reader that picked one earlier had already counted itself in, which
          // puts off the deletion.
          std::erase_if(live, [&](const Written& w) { return w.vp.Fid == fid; });
        }
        auto r = vl->retireFile(fid);
        EXPECT_TRUE(r) << r.error().message();
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t));
      while (!done) {
        // Must come before the pointer is picked: in the other order the file could be retired and
        // deleted between the pick and the read.
        vl->incrIteratorCount();
        Written w;
        bool any = false;
        {
          std::lock_guard l(mu);
          if (!live.empty()) {
            w = live[rng() % live.size()];
            any = true;
          }
        }
        if (any) {
          auto v = vl->Read(w.vp, B(w.key), 1);
          EXPECT_TRUE(v) << v.error().message();
          if (v) {
            EXPECT_EQ(v->Value.size(), w.len);
            EXPECT_TRUE(std::all_of(v->Value.begin(), v->Value.end(), [&](uint8_t x) { return x == w.fill; }));
            ++reads;
          }
        }
        // By now v has gone out of scope and let its file go. This call may be the last one out
        // and delete that file, which waits for the file's readers, so a value still held here
        // would block its own thread.
        auto d = vl->decrIteratorCount();
        EXPECT_TRUE(d) << d.error().message();
      }
    });
  }
  writer.join();
  collector.join();
  for (auto& r : readers) r.join();
  // Guards against a run in which the writer finished before any reader got a value, which would
  // pass without testing anything.
  EXPECT_GT(reads.load(), 0);
  EXPECT_LE(Vlogs().size(), 6u);
  ASSERT_TRUE(vl->Close());
}

}  // namespace
}  // namespace kiv::qebdb
