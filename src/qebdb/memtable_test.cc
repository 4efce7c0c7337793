/*
 * Checks that a memtable's log brings back what it should after a restart, and that its file is
 * deleted or kept at the right time. Most tests follow one path: write through a memtable, call
 * releaseKeepingLog to stand for a crash, perhaps damage the file, then replay the directory and
 * compare entries, file size and next number. The fixture runs its tests once with a plain log and
 * once with an enciphered one. A last test, outside the fixture, covers a memtable without a log.
 */
#include "qebdb/memtable.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "qebdb/errors.h"
#include "qebdb/log_test_helpers.h"
#include "qebdb/meta.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

using testutil::B;
using testutil::Bytes;
using testutil::Key;

// One write for the fixture's PutAll. With meta left at 0 the entry belongs to no transaction and
// replays on its own.
struct Put {
  std::string key;
  uint64_t version;
  std::string value;
  uint8_t meta = 0;
};

class MemTableTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    opt_ = testutil::LogOptions(dir_.path());
    // The plain run leaves registry_ null, which openMemTable accepts when nothing is encrypted.
    if (encrypted()) {
      registry_ = testutil::OpenRegistry(dir_.path(), Bytes(32, 7));
      ASSERT_TRUE(registry_);
    }
  }
  bool encrypted() const { return GetParam(); }

  memTablePtr New(const Options& opt) {
    auto mt = newMemTable(opt, registry_.get(), nextMemFid_);
    EXPECT_TRUE(mt) << mt.error().message();
    return mt ? *mt : nullptr;
  }
  memTablePtr New() { return New(opt_); }
  // Calls Put once per entry, so it does not exercise memTable::PutAll. A failed ASSERT here ends
  // this helper, not the test that called it.
  static void PutAll(memTable& mt, const std::vector<Put>& puts) {
    for (const Put& p : puts) {
      const Bytes v = B(p.value);
      ASSERT_TRUE(mt.Put(Key(p.key, p.version), y::ValueStruct{.Meta = p.meta, .Value = v}));
    }
  }
  // The memtables that a restart replays.
  std::vector<memTablePtr> Replay(const Options& opt, uint32_t* next = nullptr) {
    // Starts at 0 and not at nextMemFid_, so the number handed back comes from the files found
    // alone.
    uint32_t n = 0;
    auto r = openMemTables(opt, registry_.get(), n);
    EXPECT_TRUE(r) << r.error().message();
    if (next) *next = n;
    return r ? *r : std::vector<memTablePtr>{};
  }
  // "key@version=value" of every entry, in key order.
  static std::vector<std::string> Contents(memTable& mt) {
    std::vector<std::string> out;
    auto it = mt.sl->NewIterator();
    for (it.SeekToFirst(); it.Valid(); it.Next()) {
      const auto k = y::ParseKey(it.Key());
      const auto v = it.Value().Value;
      out.push_back(std::string(k.begin(), k.end()) + "@" + std::to_string(y::ParseTs(it.Key())) + "=" +
                    std::string(v.begin(), v.end()));
    }
    return out;
  }
  static void ReleaseAll(std::vector<memTablePtr>& mts) {
    // Keeps the logs, so that a test can look at the files or replay them again afterwards.
    for (auto& m : mts) m->releaseKeepingLog();
    mts.clear();
  }
  std::vector<std::string> MemFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".mem") out.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared first and so destroyed last, after the registry that was opened in it.
  testutil::TempDir dir_;
  Options opt_;
  std::unique_ptr<KeyRegistry> registry_;
  uint32_t nextMemFid_ = 1;
};

INSTANTIATE_TEST_SUITE_P(Plain, MemTableTest, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Enciphered, MemTableTest, testing::Values(true));

TEST_P(MemTableTest, ReplayAppliesClosedTransactionsOnly) {
  auto mt = New();
  PutAll(*mt, {{"a", 3, "plain"},
               {"b", 7, "t1", bitTxn},
               {"c", 7, "t2", bitTxn},
               {"!vedada!txn", 7, "7", bitFinTxn},
               {"d", 9, "open", bitTxn},
               {"e", 9, "open", bitTxn}});
  // The closing entry goes to the log only; the unfinished one is in the
  // skiplist until a restart.
  EXPECT_EQ(Contents(*mt), (std::vector<std::string>{"a@3=plain", "b@7=t1", "c@7=t2", "d@9=open", "e@9=open"}));
  // The unfinished entries at version 9 were put like any others, so they count until the restart.
  EXPECT_EQ(mt->maxVersion.load(), 9u);
  // The expected file size after the replay. iterate hands over a, b and c but not the closing
  // record, so end stops after c and that record's 29 bytes are added by hand.
  const uint32_t closedEnd = [&] {
    uint32_t end = 0;
    (void)mt->wal->iterate(0, [&](const Entry& e, const valuePointer& vp) -> Result<void> {
      end = e.offset + vp.Len;
      return {};
    });
    return end + 5 + 19 + 1 + 4;  // the closing record after c
  }();
  mt->releaseKeepingLog();  // a crash: the log stays

  uint32_t next = 0;
  auto mts = Replay(opt_, &next);
  ASSERT_EQ(mts.size(), 1u);
  EXPECT_EQ(Contents(*mts[0]), (std::vector<std::string>{"a@3=plain", "b@7=t1", "c@7=t2"}));
  // Falls from 9 to 7, because the entries of the open transaction are not replayed.
  EXPECT_EQ(mts[0]->maxVersion.load(), 7u);
  // The cut falls right behind the closing record; d and e are gone from the file as well as from
  // the list.
  EXPECT_EQ(std::filesystem::file_size(dir_.file("00001.mem")), closedEnd);
  EXPECT_EQ(next, 2u);
  ReleaseAll(mts);
}

TEST_P(MemTableTest, FreshLogIsReleasedAndDeleted) {
  auto mt = New();
  // A new log has its full size from the start, before anything is written to it.
  ASSERT_EQ(std::filesystem::file_size(dir_.file("00001.mem")), static_cast<uintmax_t>(2 * opt_.MemTableSize));
  mt->releaseKeepingLog();
  uint32_t next = 0;
  EXPECT_TRUE(Replay(opt_, &next).empty());
  // The replay found no entries, so openMemTables dropped the sole reference and the callback
  // deleted the file. Its number stays used, hence 2 below.
  EXPECT_TRUE(MemFiles().empty());
  EXPECT_EQ(next, 2u);
}

TEST_P(MemTableTest, LastReleaseDeletesTheLog) {
  auto mt = New();
  PutAll(*mt, {{"a", 1, "x"}});
  {
    auto it = mt->sl->NewIterator();  // a reader's reference
    // Drops the holder's reference; the iterator's is now the last, so both file and entries must
    // still be there. The end of the block destroys the iterator, and that deletes the log.
    mt->DecrRef();
    EXPECT_EQ(MemFiles(), std::vector<std::string>{"00001.mem"});
    it.SeekToFirst();
    EXPECT_TRUE(it.Valid());
  }
  EXPECT_TRUE(MemFiles().empty());
}

TEST_P(MemTableTest, LogsReplayInNumberOrder) {
  for (int i = 0; i < 3; ++i) {
    auto mt = New();
    PutAll(*mt, {{"k" + std::to_string(i), static_cast<uint64_t>(10 + i), "v"}});
    mt->releaseKeepingLog();
  }
  // An empty log between them is dropped.
  New()->releaseKeepingLog();
  uint32_t next = 0;
  auto mts = Replay(opt_, &next);
  ASSERT_EQ(mts.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Contents(*mts[static_cast<size_t>(i)]).front(), "k" + std::to_string(i) + "@" + std::to_string(10 + i) + "=v");
  // Number 4 belonged to the empty log and still counts, though its file is deleted.
  EXPECT_EQ(next, 5u);
  EXPECT_EQ(MemFiles(), (std::vector<std::string>{"00001.mem", "00002.mem", "00003.mem"}));
  ReleaseAll(mts);
}

TEST_P(MemTableTest, BadLogNameFailsTheOpen) {
  // The suffix matches but "abc" is no number, and one such name fails the whole open before any
  // log is opened.
  testutil::WriteFile(dir_.file("abc.mem"), Bytes(20, 0));
  uint32_t n = 0;
  auto r = openMemTables(opt_, registry_.get(), n);
  ASSERT_FALSE(r);
  // The doubled full stop is expected: the message ends with one and errFile adds another.
  EXPECT_EQ(r.error().message(),
            "Unable to parse log id.. Path=abc.mem. Error=strconv.ParseUint: parsing \"abc\": invalid syntax");
}

TEST_P(MemTableTest, ExistingFileIsNotReused) {
  New()->releaseKeepingLog();
  uint32_t fid = 1;
  auto r = newMemTable(opt_, registry_.get(), fid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "File " + dir_.file("00001.mem") + " already exists");
  EXPECT_EQ(fid, 1u);
}

TEST_P(MemTableTest, ReadOnlyRefusesATornLog) {
  auto mt = New();
  PutAll(*mt, {{"a", 1, "x"}});
  mt->releaseKeepingLog();
  Options ro = opt_;
  // The log was never cut, so its file is still far longer than its one record. A writable open
  // would truncate it; this one must refuse and leave it alone.
  ro.ReadOnly = true;
  uint32_t n = 0;
  auto r = openMemTables(ro, registry_.get(), n);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTruncateNeeded));
  EXPECT_EQ(MemFiles(), std::vector<std::string>{"00001.mem"});
}

// Logs written under a larger memtable size replay after it was lowered.
TEST_P(MemTableTest, ReplayGrowsTheArena) {
  auto mt = New();
  const Bytes v(200, 'v');
  int n = 0;
  // Fills the log to nine tenths of the memtable size. The check below puts the small arena under
  // half of that size, so the first replay has to run out of room.
  while (mt->wal->writeAt < opt_.MemTableSize * 9 / 10) {
    ASSERT_TRUE(mt->Put(Key(fmt::format("key{:06d}", n++), 1), y::ValueStruct{.Value = v}));
  }
  mt->releaseKeepingLog();
  const Options small = testutil::LogOptions(dir_.path(), 64 << 10);
  ASSERT_LT(arenaSize(small), opt_.MemTableSize / 2);
  auto mts = Replay(small);
  ASSERT_EQ(mts.size(), 1u);
  // The keys are all different, so n entries mean that nothing was lost when the replay started
  // over in the larger arena.
  EXPECT_EQ(Contents(*mts[0]).size(), static_cast<size_t>(n));
  ReleaseAll(mts);
}

// A crash tears the last record at any byte: the file is cut there (a
// short file) or its tail never reached the disk (zeroes). Replay gives
// exactly the records before it, and the store opens.
TEST_P(MemTableTest, TornLastRecordAtEveryOffset) {
  // ends[0] is where the first record starts and ends[i] where record i stops, so the third record
  // lies between ends[2] and ends[3].
  std::vector<uint32_t> ends;
  {
    auto mt = New();
    ends.push_back(mt->wal->writeAt);
    for (int i = 0; i < 3; ++i) {
      PutAll(*mt, {{"key" + std::to_string(i), static_cast<uint64_t>(i + 1), "value" + std::to_string(i)}});
      ends.push_back(mt->wal->writeAt);
    }
    mt->releaseKeepingLog();
  }
  const Bytes whole = testutil::ReadFile(dir_.file("00001.mem"));
  for (bool zeroed : {false, true}) {
    // Both limits are included: at ends[2] nothing of the third record is left, at ends[3] all of
    // it is.
    for (uint32_t cut = ends[2]; cut <= ends[3]; ++cut) {
      SCOPED_TRACE(fmt::format("cut at {}, {}", cut, zeroed ? "zeroed" : "short file"));
      Bytes torn(whole.begin(), whole.begin() + cut);
      if (zeroed) torn.resize(whole.size(), 0);
      // Written anew each time, because the replay before it cut the file.
      testutil::WriteFile(dir_.file("00001.mem"), torn);
      // Zeroes over bytes that were zero (the checksum of an enciphered
      // record may end in them) leave the record whole.
      const bool intact =
          std::all_of(whole.begin() + cut, whole.begin() + ends[3], [&](uint8_t b) { return zeroed && b == 0; });
      auto mts = Replay(opt_);
      ASSERT_EQ(mts.size(), 1u);
      EXPECT_EQ(Contents(*mts[0]).size(), intact ? 3u : 2u);
      EXPECT_EQ(std::filesystem::file_size(dir_.file("00001.mem")), intact ? ends[3] : ends[2]);
      ReleaseAll(mts);
    }
  }
}

// A damaged record ends the replay there, even with intact records after
// it (the log keeps a consistent prefix), and the drop is logged with the
// file, the offset and the bytes dropped.
TEST_P(MemTableTest, DamagedRecordEndsTheReplayWithAWarning) {
  auto logger = std::make_shared<testutil::RecordingLogger>();
  Options opt = opt_;
  // The same options serve writing and replay, so a warning from either would be recorded.
  opt.Logger = logger;
  std::vector<uint32_t> ends;
  {
    auto mt = New(opt);
    ends.push_back(mt->wal->writeAt);
    for (int i = 0; i < 3; ++i) {
      PutAll(*mt, {{"key" + std::to_string(i), static_cast<uint64_t>(i + 1), "value" + std::to_string(i)}});
      ends.push_back(mt->wal->writeAt);
    }
    mt->releaseKeepingLog();
  }
  Bytes file = testutil::ReadFile(dir_.file("00001.mem"));
  // ends[1] is where the second record starts. A single flipped bit is enough to stop the replay
  // there.
  file[ends[1] + 8] ^= 0x20;  // inside the second record
  testutil::WriteFile(dir_.file("00001.mem"), file);
  // The written bytes end with the last record, less any zero bytes its
  // checksum ends with.
  size_t written = file.size();
  while (written > 0 && file[written - 1] == 0) --written;
  // Guards the count above: at most three zero bytes may be missing from the end of the third
  // record, otherwise the expected number of dropped bytes would be wrong.
  ASSERT_LE(written, ends[3]);
  ASSERT_GT(written + 4, ends[3]);
  auto mts = Replay(opt);
  ASSERT_EQ(mts.size(), 1u);
  EXPECT_EQ(Contents(*mts[0]), std::vector<std::string>{"key0@1=value0"});
  EXPECT_EQ(std::filesystem::file_size(dir_.file("00001.mem")), ends[1]);
  EXPECT_EQ(logger->withLevel('W'),
            std::vector<std::string>{fmt::format("Log file {}: replay ends at offset {}, dropping {} bytes from there",
                                                 dir_.file("00001.mem"), ends[1], written - ends[1])});
  ReleaseAll(mts);
  // The cut log replays without a word.
  mts = Replay(opt);
  // Still the one warning from the first replay, which also cut the file at ends[1].
  EXPECT_EQ(logger->withLevel('W').size(), 1u);
  ReleaseAll(mts);
}

// A write that fails part-way (full disk, failing device) leaves the log
// replaying to its last complete record, and later writes still replay.
TEST_P(MemTableTest, FailedAppendLeavesALogThatReplays) {
  for (size_t partial : {size_t{0}, size_t{1}, size_t{6}, size_t{30}}) {
    SCOPED_TRACE(partial);
    // Each round starts from an empty directory. The registry's files go with it, so the
    // enciphered run opens a new registry, and numbering restarts at 1.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    if (encrypted()) registry_ = testutil::OpenRegistry(dir_.path(), Bytes(32, 7));
    nextMemFid_ = 1;
    auto mt = New();
    PutAll(*mt, {{"a", 1, "first"}});
    // Lives outside the block because the fault handler refers to it.
    std::atomic<bool> fail{true};
    {
      y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
        // exchange gives true once, so a single write fails. It stands last in the condition, so
        // operations on other files or of other kinds do not use the fault up.
        if (op == y::FileOp::Write && name.ends_with(".mem") && fail.exchange(false)) return {ENOSPC, partial};
        return {};
      });
      const Bytes v = B("never acknowledged value");
      auto r = mt->Put(Key("b", 2), y::ValueStruct{.Value = v});
      ASSERT_FALSE(r);
      // Put returned before reaching the skiplist, so readers do not see b.
      EXPECT_EQ(Contents(*mt), std::vector<std::string>{"a@1=first"});
      // The handler is still installed but spent. This record must follow directly after a's:
      // leftovers of b in between would end the replay early and lose c.
      PutAll(*mt, {{"c", 3, "after"}});
    }
    mt->releaseKeepingLog();
    auto mts = Replay(opt_);
    ASSERT_EQ(mts.size(), 1u);
    EXPECT_EQ(Contents(*mts[0]), (std::vector<std::string>{"a@1=first", "c@3=after"}));
    ReleaseAll(mts);
  }
}

TEST_P(MemTableTest, FailedSyncIsReported) {
  auto mt = New();
  PutAll(*mt, {{"a", 1, "first"}});
  {
    // Unlike the write fault above, this one hits every sync of a log while the block lasts. The
    // replay runs after it, so its own syncs are not affected.
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
      if (op == y::FileOp::Sync && name.ends_with(".mem")) return {EIO, 0};
      return {};
    });
    auto r = mt->SyncWAL();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Input/output error"), std::string::npos) << r.error().message();
  }
  mt->releaseKeepingLog();
  auto mts = Replay(opt_);
  ASSERT_EQ(mts.size(), 1u);
  // A failed sync takes nothing back: the record is still in the log and replays.
  EXPECT_EQ(Contents(*mts[0]), std::vector<std::string>{"a@1=first"});
  ReleaseAll(mts);
}

TEST(MemTableInMemoryTest, NoLog) {
  Options o = DefaultOptions("");
  o.Dir.clear();
  o.ValueDir.clear();
  o.InMemory = true;
  o.MemTableSize = 1 << 20;
  o.ValueThreshold = 1 << 10;
  o.Logger = nullptr;
  o.Compression = 0;
  o.BlockCacheSize = 0;
  // openMemTable requires validated options, so these are checked before use.
  const auto valid = checkAndSetOptions(o);
  ASSERT_TRUE(valid) << valid.error().message();
  uint32_t fid = 1;
  auto mt = newMemTable(o, nullptr, fid);
  ASSERT_TRUE(mt) << mt.error().message();
  EXPECT_EQ((*mt)->wal, nullptr);
  const Bytes v = B("v");
  ASSERT_TRUE((*mt)->Put(Key("a", 1), y::ValueStruct{.Value = v}));
  // With no log there is nothing to flush, and that counts as success.
  EXPECT_TRUE((*mt)->SyncWAL());
  uint32_t n = 0;
  // Returns before opening a directory; Dir is empty here, so trying to would fail.
  auto all = openMemTables(o, nullptr, n);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  (*mt)->DecrRef();
}

}  // namespace
}  // namespace kiv::qebdb
