/*
 * Exercises the file handle on real files in a scratch directory, checking permission bits, open
 * flags, short reads and exact error texts. The data-sync check needs datasyncFileFlag to hold
 * O_DSYNC before the test runs, as nothing here sets it.
 */
#include "qebdb/y/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kiv::qebdb::y {
namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = testing::TempDir() + "qebdb_y_file_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// A view only: the string must outlive the span.
std::span<const uint8_t> B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST_F(FileTest, TruncOpenCreatesPrivateFilesAndTruncates) {
  const std::string p = Path("KEYREGISTRY");
  {
    auto f = OpenTruncFile(p, false);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->Write(B("hello world")));
    ASSERT_TRUE(f->Sync());
    EXPECT_EQ(f->Size().value(), 11u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = OpenTruncFile(p, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Size().value(), 0u);
}

TEST_F(FileTest, ExistingFiles) {
  const std::string p = Path("MANIFEST");
  auto missing = OpenExistingFile(p, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open " + p + ": no such file or directory");

  // The temporary handle closes at the end of this statement; the bytes stay for the reopen below.
  ASSERT_TRUE(OpenTruncFile(p, false).value().Write(B("abcdef")));
  auto rw = OpenExistingFile(p, Sync);
  ASSERT_TRUE(rw);
  EXPECT_NE(::fcntl(rw->Fd(), F_GETFL) & O_DSYNC, 0);
  uint8_t buf[4];
  EXPECT_EQ(rw->ReadAt(buf, 2).value(), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "cdef");
  EXPECT_EQ(rw->ReadAt(buf, 5).value(), 1u);  // short only at the end
  // Leaves "abc", which the read-only handle below reads as 3 bytes and then 0.
  ASSERT_TRUE(rw->Truncate(3));
  EXPECT_EQ(rw->Size().value(), 3u);
  ASSERT_TRUE(rw->Close());
  EXPECT_FALSE(rw->IsOpen());

  auto ro = OpenExistingFile(p, ReadOnly);
  ASSERT_TRUE(ro);
  EXPECT_EQ(::fcntl(ro->Fd(), F_GETFL) & O_DSYNC, 0);
  EXPECT_EQ(ro->Read(buf).value(), 3u);
  EXPECT_EQ(ro->Read(buf).value(), 0u);
  // The kernel refuses a write on an O_RDONLY descriptor with EBADF.
  auto w = ro->Write(B("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write " + p + ": Bad file descriptor");
}

}  // namespace
}  // namespace kiv::qebdb::y
