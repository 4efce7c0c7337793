/*
 * Runs the mapped-file class against real files in a scratch directory: opening, sizing, writing,
 * growing, truncating, closing and deleting. Most tests open a file, change it through the
 * mapping, then check the mapped bytes, the length on disk or the error text. Failures come from a
 * scoped fault hook, so a disk error needs no full or broken disk, and the checks after its scope
 * run with the hook gone. The last test compares what a sync recorded with what was written later.
 */
#include "qebdb/mmap/mmap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "qebdb/y/durable.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/fault.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb::mmap {
namespace {

// The process id keeps test processes running side by side apart. Tests within one process share
// the path, so TearDown has to empty it before the next test creates its file.
class MmapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kiv-mmap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    name_ = (dir_ / "f").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string name_;
};

TEST_F(MmapFileTest, CreateWriteReopenTruncateDelete) {
  {
    auto f = OpenMmapFile(name_, O_CREAT | O_RDWR | O_EXCL, 4096);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_TRUE(f->NewFile);
    ASSERT_EQ(f->File.Data().size(), 4096u);
    std::memcpy(f->File.Data().data(), "table", 5);
    ASSERT_TRUE(f->File.Sync().has_value());
    ASSERT_TRUE(f->File.Truncate(100).has_value());
    EXPECT_EQ(f->File.Data().size(), 100u);
    EXPECT_EQ(std::string(f->File.Data().begin(), f->File.Data().begin() + 5), "table");
    // -1 leaves the length alone, so the opens below find the 100 bytes that Truncate set.
    ASSERT_TRUE(f->File.Close(-1).has_value());
  }
  // The failure comes from open itself, before the clean-up that unlinks a half-made file, so the
  // existing file survives.
  EXPECT_FALSE(OpenMmapFile(name_, O_CREAT | O_RDWR | O_EXCL, 4096).has_value());
  // The 4096 is ignored here: only an empty, writable file is sized, and this one is mapped at its
  // own length.
  auto ro = OpenMmapFile(name_, O_RDONLY, 4096);
  ASSERT_TRUE(ro.has_value());
  EXPECT_FALSE(ro->NewFile);
  EXPECT_FALSE(ro->File.Writable());
  EXPECT_EQ(ro->File.Data().size(), 100u);
  auto st = ro->File.Stat();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Size, 100);
  ASSERT_TRUE(ro->File.Close(-1).has_value());

  auto rw = OpenMmapFile(name_, O_RDWR, 4096);
  ASSERT_TRUE(rw.has_value());
  ASSERT_TRUE(rw->File.Delete().has_value());
  EXPECT_FALSE(std::filesystem::exists(name_));
  EXPECT_TRUE(rw->File.Data().empty());
}

TEST_F(MmapFileTest, MissingFile) {
  auto f = OpenMmapFile(name_, O_RDWR, 10);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(Is(f.error(), y::ErrNotExist));
  // The reason is the text of y::ErrNotExist, which replaces the system's wording for ENOENT.
  EXPECT_EQ(f.error().message(), "open " + name_ + ": no such file or directory");
}

TEST_F(MmapFileTest, EmptyFileIsSizedAsNew) {
  { std::FILE* fp = std::fopen(name_.c_str(), "w"); std::fclose(fp); }
  auto f = OpenMmapFile(name_, O_RDWR, 1 << 20);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->NewFile);
  EXPECT_EQ(f->File.Data().size(), 1u << 20);
  ASSERT_TRUE(f->File.Close(0).has_value());
  EXPECT_EQ(std::filesystem::file_size(name_), 0u);
}

// A grown file keeps its old mapping, so a reader's view taken before stays
// valid; a failed truncate keeps a usable mapping.
TEST_F(MmapFileTest, GrowAndFailedTruncateKeepViews) {
  auto f = OpenMmapFile(name_, O_RDWR | O_CREAT, 4096);
  ASSERT_TRUE(f.has_value());
  MmapFile& m = f->File;
  const uint8_t one[] = {1, 2, 3};
  // 4093 + 3 = 4096, so the write ends exactly at the end of the mapping and its last byte lands
  // at 4095.
  ASSERT_TRUE(m.WriteAt(one, 4093).has_value());
  const std::span<uint8_t> before = m.Data();
  ASSERT_TRUE(m.Grow(3 << 20).has_value());
  EXPECT_EQ(m.Data().size(), 3u << 20);
  EXPECT_EQ(before[4095], 3);  // still mapped
  m.Data()[4095] = 9;          // one file under both mappings
  EXPECT_EQ(before[4095], 9);
  EXPECT_FALSE(m.Grow(100).has_value());

  {
    // Grow asks the hook under Truncate too. Both calls meet the fault before they change the
    // length or the mapping, which is why Data() can still be read below.
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view, size_t) -> y::FileFault {
      return op == y::FileOp::Truncate ? y::FileFault{ENOSPC, 0} : y::FileFault{};
    });
    EXPECT_FALSE(m.Truncate(1 << 20).has_value());
    EXPECT_FALSE(m.Grow(4 << 20).has_value());
  }
  EXPECT_EQ(m.Data().size(), 3u << 20);
  EXPECT_EQ(m.Data()[4095], 9);
  EXPECT_EQ(std::filesystem::file_size(name_), 3u << 20);
}

TEST_F(MmapFileTest, InjectedWriteAndSyncFailures) {
  auto f = OpenMmapFile(name_, O_RDWR | O_CREAT, 64);
  ASSERT_TRUE(f.has_value());
  MmapFile& m = f->File;
  const uint8_t data[] = {1, 2, 3, 4, 5};
  {
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view, size_t n) -> y::FileFault {
      // The 2 is the partial count: WriteAt copies the first two of the five bytes and then
      // reports EIO, as the bytes at 10 to 12 show.
      if (op == y::FileOp::Write && n == 5) return {EIO, 2};
      if (op == y::FileOp::Sync) return {EIO, 0};
      return {};
    });
    auto w = m.WriteAt(data, 10);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message(), "write " + name_ + ": Input/output error");
    EXPECT_FALSE(m.Sync().has_value());
  }
  EXPECT_EQ(m.Data()[10], 1);
  EXPECT_EQ(m.Data()[11], 2);
  EXPECT_EQ(m.Data()[12], 0);
  // 60 + 5 = 65 passes the 64 mapped bytes, so nothing is copied.
  EXPECT_FALSE(m.WriteAt(data, 60).has_value());  // past the mapping
  EXPECT_TRUE(m.Sync().has_value());
}

// A sync of the mapping is what the durability recorder keeps: the content
// and length as mapped then, not what is written after it.
TEST_F(MmapFileTest, SyncsAreRecordedAsMapped) {
  y::DurabilityRecorder r;
  ASSERT_TRUE(r.Adopt(dir_.string()));
  auto f = OpenMmapFile(name_, O_RDWR | O_CREAT | O_EXCL, 4096);
  ASSERT_TRUE(f);
  ASSERT_TRUE(y::syncDir(dir_.string()));
  const uint8_t one[] = {'o', 'n', 'e'}, two[] = {'t', 'w', 'o'};
  ASSERT_TRUE(f->File.WriteAt(one, 10));
  ASSERT_TRUE(f->File.Sync());
  // Same offset as the synced bytes, and Close does not sync, so the restored file must still hold
  // the first write.
  ASSERT_TRUE(f->File.WriteAt(two, 10));
  ASSERT_TRUE(f->File.Close(-1));
  const auto into = dir_ / "restored";
  std::filesystem::create_directories(into);
  ASSERT_TRUE(r.Restore(dir_.string(), into.string()));
  std::ifstream in(into / "f", std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(got, std::string(10, '\0') + "one" + std::string(4096 - 13, '\0'));
}

}  // namespace
}  // namespace kiv::qebdb::mmap
