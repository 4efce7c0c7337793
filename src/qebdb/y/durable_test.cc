#include "qebdb/y/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "qebdb/y/dir.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb::y {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(File& f, std::string_view s) {
  ASSERT_TRUE(f.Write({reinterpret_cast<const uint8_t*>(s.data()), s.size()}));
}

class DurableTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kiv-durable-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    dir_ = root_ / "d";
    into_ = root_ / "restored";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string file(std::string_view name) const { return (dir_ / name).string(); }
  // The files of the restored directory with their content.
  std::map<std::string, std::string> Restored(const DurabilityRecorder& r) {
    fs::remove_all(into_);
    fs::create_directories(into_);
    EXPECT_TRUE(r.Restore(dir_.string(), into_.string()));
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(into_)) out[e.path().filename().string()] = Read(e.path());
    return out;
  }

  fs::path root_, dir_, into_;
};

using Files = std::map<std::string, std::string>;

// A file keeps what its last sync covered; a name is there when the last
// directory sync saw it, with the content of the file it named then.
TEST_F(DurableTest, FilesAndNamesAsOfTheirLastSyncs) {
  {
    std::ofstream(file("old")) << "adopted";
  }
  DurabilityRecorder r;
  ASSERT_TRUE(r.Adopt(dir_.string()));
  EXPECT_EQ(Restored(r), (Files{{"old", "adopted"}}));

  auto a = OpenTruncFile(file("a"), false);
  ASSERT_TRUE(a);
  Write(*a, "synced");
  ASSERT_TRUE(a->Sync());
  Write(*a, " and not");
  // Its name is not durable yet.
  EXPECT_EQ(Restored(r), (Files{{"old", "adopted"}}));
  ASSERT_TRUE(syncDir(dir_.string()));
  EXPECT_EQ(Restored(r), (Files{{"a", "synced"}, {"old", "adopted"}}));

  // Removed and renamed after the directory's last sync: undone, with the
  // content as synced, also when a new file takes the old inode.
  detail::NoteRemove(file("old"));
  fs::remove(file("old"));
  detail::NoteRename(file("a"), file("b"));
  fs::rename(file("a"), file("b"));
  auto c = OpenTruncFile(file("c"), true);  // data-sync: durable as written
  ASSERT_TRUE(c);
  Write(*c, "data-sync");
  EXPECT_EQ(Restored(r), (Files{{"a", "synced"}, {"old", "adopted"}}));
  ASSERT_TRUE(a->Sync());
  ASSERT_TRUE(syncDir(dir_.string()));
  EXPECT_EQ(Restored(r), (Files{{"b", "synced and not"}, {"c", "data-sync"}}));
}

// The cut drops the operation it falls on and every later one.
TEST_F(DurableTest, TheCutDropsWhatFollows) {
  DurabilityRecorder r;
  ASSERT_TRUE(r.Adopt(dir_.string()));
  auto f = OpenTruncFile(file("f"), false);
  ASSERT_TRUE(f);
  Write(*f, "one");
  ASSERT_TRUE(f->Sync());
  ASSERT_TRUE(syncDir(dir_.string()));
  const uint64_t ops = r.Ops();
  bool called = false;
  r.CutAt(2, [&] { called = true; });
  Write(*f, " two");
  ASSERT_TRUE(f->Sync());  // the last one that counts
  EXPECT_FALSE(r.IsCut());
  Write(*f, " six");
  ASSERT_TRUE(f->Sync());  // lost
  EXPECT_TRUE(called);
  EXPECT_TRUE(r.IsCut());
  ASSERT_TRUE(syncDir(dir_.string()));
  EXPECT_EQ(r.Ops(), ops + 2);
  EXPECT_EQ(Restored(r), (Files{{"f", "one two"}}));
}

}  // namespace
}  // namespace kiv::qebdb::y
