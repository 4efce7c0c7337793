#include "qebdb/mmap/mmap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qebdb/y/file.h"

namespace kiv::qebdb::mmap {
namespace {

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
    ASSERT_TRUE(f->File.Close(-1).has_value());
  }
  EXPECT_FALSE(OpenMmapFile(name_, O_CREAT | O_RDWR | O_EXCL, 4096).has_value());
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

}  // namespace
}  // namespace kiv::qebdb::mmap
