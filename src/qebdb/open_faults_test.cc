// Opens that fail, or meet damaged files, leave the store's files as they
// were; a full disk is an error for the writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qebdb/db_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/key_registry.h"
#include "qebdb/table/filename.h"
#include "qebdb/value_log.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

namespace fs = std::filesystem;
using namespace testutil;

std::string ValueOf(int i) {
  std::string v = fmt::format("value-{:04d}-", i);
  v.resize(i % 4 == 0 ? 40 : 600, static_cast<char>('a' + i % 26));
  return v;
}

// Every file of the directory (LOCK aside) with its bytes.
std::map<std::string, Bytes> Files(const std::string& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() != "LOCK") {
      out[e.path().filename().string()] = ReadFile(e.path().string());
    }
  }
  return out;
}

std::vector<std::string> Names(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) out.push_back(name);
  return out;
}

std::string Newest(const std::string& dir, std::string_view ext) {
  std::string best;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.ends_with(ext) && n > best) best = n;
  }
  return best;
}

class OpenFaultsTest : public testing::Test {
 protected:
  Options Opt() const { return StoreOptions(dir_.path()); }
  // n commits of one key each, then a clean close: several level-0 tables,
  // values both inline and in the value log.
  void Fill(int n, const Options& o) {
    auto db = MustOpen(o);
    ASSERT_TRUE(db);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Put(*db, fmt::format("key{:04d}", i), ValueOf(i)));
    ASSERT_TRUE(db->Close());
  }
  void Fill(int n) { Fill(n, Opt()); }
  void ExpectAll(int n, const Options& o) {
    auto db = MustOpen(o);
    ASSERT_TRUE(db);
    const auto got = Contents(*db);
    EXPECT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      auto it = got.find(fmt::format("key{:04d}", i));
      ASSERT_NE(it, got.end()) << i;
      EXPECT_EQ(it->second, ValueOf(i)) << i;
    }
    ASSERT_TRUE(db->Close());
  }
  void ExpectAll(int n) { ExpectAll(n, Opt()); }

  TempDir dir_;
};

// An open that fails after the value log has opened its files must leave
// them as they were: closing the value log in the clean-up would cut the
// newest file to a write offset not set yet, and a new file that could not
// be set up must not stay behind as an empty one.
TEST_F(OpenFaultsTest, FailedOpenChangesNoDataFile) {
  struct Case {
    const char* name;
    bool tornTail;  // the newest file has zeroes after its records, as after a crash
    std::function<y::FileFault(y::FileOp, std::string_view, const std::string& newest, const std::string& next)> fault;
  };
  const Case cases[] = {
      {"cutting the newest file", true,
       [](y::FileOp op, std::string_view name, const std::string& newest, const std::string&) -> y::FileFault {
         return op == y::FileOp::Truncate && name == newest ? y::FileFault{.err = EIO} : y::FileFault{};
       }},
      {"writing the new file's header", false,
       [](y::FileOp op, std::string_view name, const std::string&, const std::string& next) -> y::FileFault {
         return op == y::FileOp::Write && name == next ? y::FileFault{.err = EIO} : y::FileFault{};
       }},
      {"allocating the new file", false,
       [](y::FileOp op, std::string_view name, const std::string&, const std::string& next) -> y::FileFault {
         return op == y::FileOp::Allocate && name == next ? y::FileFault{.err = ENOSPC} : y::FileFault{};
       }},
      {"syncing the directory after the new file", false,
       [this](y::FileOp op, std::string_view name, const std::string&, const std::string& next) -> y::FileFault {
         return op == y::FileOp::Sync && name == dir_.path() && fs::exists(next) ? y::FileFault{.err = EIO}
                                                                                 : y::FileFault{};
       }},
  };
  constexpr int kKeys = 300;
  Fill(kKeys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string newest = Newest(dir_.path(), ".vlog");
    ASSERT_FALSE(newest.empty());
    const std::string newestPath = dir_.file(newest);
    if (c.tornTail) fs::resize_file(newestPath, fs::file_size(newestPath) + 4096);
    const std::string next = vlogFilePath(dir_.path(), static_cast<uint32_t>(std::stoul(newest)) + 1);
    const auto before = Files(dir_.path());
    {
      y::ScopedFileFaults faults(
          [&](y::FileOp op, std::string_view name, size_t) { return c.fault(op, name, newestPath, next); });
      auto db = Open(Opt());
      ASSERT_FALSE(db);
    }
    const auto after = Files(dir_.path());
    EXPECT_EQ(Names(after), Names(before));
    EXPECT_TRUE(after == before);
    ExpectAll(kKeys);
  }
}

// One flipped byte in a record of the newest value-log file, with intact
// records after it that the tree points to: a read-only open still reads
// every other value, and a read-write open fails, naming the file and the
// offset, rather than cut the file there.
TEST_F(OpenFaultsTest, DamagedValueLogRecordIsNotCut) {
  constexpr int kKeys = 100;
  Fill(kKeys);
  const std::string vlog = dir_.file("000001.vlog");
  Bytes file = ReadFile(vlog);
  const std::string needle = ValueOf(10).substr(0, 11);
  const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  ASSERT_NE(at, file.end());
  *(at + 20) ^= 0x01;
  WriteFile(vlog, file);
  const auto before = Files(dir_.path());

  const auto readOnlyCount = [&] {
    Options ro = Opt();
    ro.ReadOnly = true;
    auto db = MustOpen(ro);
    int good = 0;
    for (int i = 0; i < kKeys; ++i) good += GetText(*db, fmt::format("key{:04d}", i)) == ValueOf(i);
    EXPECT_TRUE(db->Close());
    return good;
  };
  EXPECT_EQ(readOnlyCount(), kKeys - 1);

  auto db = Open(Opt());
  ASSERT_FALSE(db);
  EXPECT_TRUE(Is(db.error(), ErrDamagedRecord)) << db.error().message();
  const std::string msg(db.error().message());
  EXPECT_NE(msg.find("value log " + vlog + ": the record at offset "), std::string::npos) << msg;
  EXPECT_TRUE(Files(dir_.path()) == before);
  EXPECT_EQ(readOnlyCount(), kKeys - 1);
}

// A MANIFEST record whose length was damaged looks like a torn last record;
// replaying only up to it would make the open delete every newer table.
TEST_F(OpenFaultsTest, DamagedManifestDeletesNoTable) {
  Options o = Opt();
  o.MemTableSize = 16 << 10;
  constexpr int kKeys = 2000;
  Fill(kKeys, o);
  const auto before = Files(dir_.path());
  int tables = 0;
  for (const auto& name : Names(before)) tables += name.ends_with(".sst");
  ASSERT_GE(tables, 3);
  // The second record: after the 8-byte header and the first record.
  const std::string path = dir_.file("MANIFEST");
  Bytes mf = ReadFile(path);
  const uint64_t second = 8 + 8 + y::BytesToU32(std::span<const uint8_t>(mf).subspan(8));
  ASSERT_LT(second + 8, mf.size());
  const Bytes good = mf;
  const auto len = static_cast<uint32_t>(mf.size() - 1);
  for (int i = 0; i < 4; ++i) mf[second + i] = static_cast<uint8_t>(len >> (24 - 8 * i));
  WriteFile(path, mf);

  auto db = Open(o);
  ASSERT_FALSE(db);
  EXPECT_TRUE(Is(db.error(), ErrDamagedRecord)) << db.error().message();
  EXPECT_NE(std::string(db.error().message()).find(fmt::format("MANIFEST {}: the record at offset {}", path, second)),
            std::string::npos)
      << db.error().message();
  auto after = Files(dir_.path());
  EXPECT_EQ(Names(after), Names(before));
  after["MANIFEST"] = good;
  EXPECT_TRUE(after == before);
  WriteFile(path, good);
  ExpectAll(kKeys, o);
}

// The zeroes a crash leaves when the file was lengthened before the
// appended record reached the disk are a torn tail, not a change set.
TEST_F(OpenFaultsTest, ZeroedManifestTailIsCut) {
  constexpr int kKeys = 200;
  Fill(kKeys);
  const std::string path = dir_.file("MANIFEST");
  const Bytes good = ReadFile(path);
  Bytes zeroed = good;
  zeroed.resize(good.size() + 8, 0);
  WriteFile(path, zeroed);
  ExpectAll(kKeys);
}

// A data key with the largest id leaves none for the next key: the open
// that would make one fails with a clear error and writes no key 0, so a
// read-only open still reads the store.
TEST_F(OpenFaultsTest, KeyIDsDoNotWrap) {
  Options o = Opt();
  o.EncryptionKey.assign(16, 9);
  // Every new file asks for a new key.
  o.EncryptionKeyRotationDuration = std::chrono::nanoseconds(1);
  constexpr int kKeys = 100;
  Fill(kKeys, o);
  const std::string path = dir_.file("KEYREGISTRY");
  Bytes reg = ReadFile(path);
  pb::DataKey last{.KeyId = UINT64_MAX, .Data = Bytes(16, 3), .Iv = Bytes(16, 4), .CreatedAt = 1};
  ASSERT_TRUE(storeDataKey(reg, o.EncryptionKey, last));
  WriteFile(path, reg);
  const auto before = Files(dir_.path());
  auto db = Open(o);
  ASSERT_FALSE(db);
  EXPECT_NE(std::string(db.error().message()).find("no key id is left after 18446744073709551615"), std::string::npos)
      << db.error().message();
  EXPECT_TRUE(Files(dir_.path()) == before);
  Options ro = o;
  ro.ReadOnly = true;
  ExpectAll(kKeys, ro);
}

// No room for the next value-log file or memtable log: the writers get the
// error, the process goes on, and every write that returned OK is there
// after the store reopens.
TEST_F(OpenFaultsTest, FullDiskIsAnErrorForTheWriters) {
  for (const char* ext : {".vlog", ".mem"}) {
    SCOPED_TRACE(ext);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    std::vector<int> written;
    {
      auto db = MustOpen(Opt());
      ASSERT_TRUE(db);
      std::string failure;
      {
        y::ScopedFileFaults faults([ext](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
          return op == y::FileOp::Allocate && name.ends_with(ext) ? y::FileFault{.err = ENOSPC} : y::FileFault{};
        });
        for (int i = 0; i < 4000 && failure.empty(); ++i) {
          auto r = Put(*db, fmt::format("key{:04d}", i), ValueOf(i));
          if (r) {
            written.push_back(i);
          } else {
            failure = r.error().message();
          }
        }
      }
      EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
      ASSERT_FALSE(written.empty());
      (void)db->Close();
    }
    auto db = MustOpen(Opt());
    ASSERT_TRUE(db);
    for (int i : written) EXPECT_EQ(GetText(*db, fmt::format("key{:04d}", i)), ValueOf(i)) << i;
    ASSERT_TRUE(db->Close());
  }
}

}  // namespace
}  // namespace kiv::qebdb
