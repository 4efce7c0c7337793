/*
 * Exercises openDir and syncDir on a real temporary directory, then the hooks that
 * ScopedFileFaults installs in the file layer. A hook gets the operation, the file's name and a
 * byte count, and answers with a FileFault; a default one lets the operation go ahead. The files
 * are real too, so the tests can check what a failed operation left behind.
 */
#include "qebdb/y/dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "qebdb/y/fault.h"

namespace kiv::qebdb::y {
namespace {

class DirTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; TearDown clears the
    // directory for the next test of the same process.
    dir_ = testing::TempDir() + "qebdb_y_dir_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

std::span<const uint8_t> B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST_F(DirTest, SyncsAnExistingDirectory) {
  auto d = openDir(dir_);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->IsOpen());
  EXPECT_TRUE(syncDir(dir_));
}

TEST_F(DirTest, Errors) {
  const std::string missing = dir_ + "/missing";
  auto d = openDir(missing);
  ASSERT_FALSE(d);
  EXPECT_TRUE(Is(d.error(), ErrNotExist));

  auto r = syncDir(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "While opening directory: " + missing + ". err: open " + missing + ": no such file or directory");

  const std::string file = dir_ + "/f";
  ASSERT_TRUE(OpenTruncFile(file, false));
  EXPECT_FALSE(openDir(file));  // not a directory

  // Only the sync of dir_ fails, so syncDir gets past its open and returns the second of its three
  // wrapped errors.
  ScopedFileFaults faults([&](FileOp op, std::string_view name, size_t) {
    return op == FileOp::Sync && name == dir_ ? FileFault{.err = EIO} : FileFault{};
  });
  r = syncDir(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "While syncing directory: " + dir_ + ". err: sync " + dir_ + ": Input/output error");
}

class FaultTest : public DirTest {};

TEST_F(FaultTest, InjectedFailuresHitOnlyTheChosenFile) {
  const std::string victim = dir_ + "/MANIFEST";
  const std::string other = dir_ + "/KEYREGISTRY";
  auto v = OpenTruncFile(victim, false).value();
  auto o = OpenTruncFile(other, false).value();

  {
    ScopedFileFaults faults([&](FileOp op, std::string_view name, size_t n) {
      if (name != victim) return FileFault{};
      // For the write of "abcdef" n is 6, so three bytes reach the file before ENOSPC. The
      // victim's other operations get EIO and change nothing.
      if (op == FileOp::Write && n > 3) return FileFault{.err = ENOSPC, .partial = 3};
      return FileFault{.err = EIO};
    });
    auto w = v.Write(B("abcdef"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "write " + victim + ": No space left on device");
    EXPECT_EQ(v.Size().value(), 3u);  // a torn write keeps its first bytes
    EXPECT_FALSE(v.Sync());
    EXPECT_FALSE(v.Truncate(0));
    EXPECT_EQ(v.Size().value(), 3u);

    // The hook sees these calls as well, but the name differs and they go through.
    EXPECT_TRUE(o.Write(B("abcdef")));
    EXPECT_TRUE(o.Sync());
    EXPECT_TRUE(o.Truncate(1));
  }
  // Removed with its scope.
  EXPECT_TRUE(v.Write(B("gh")));
  EXPECT_TRUE(v.Sync());
  // The three bytes of the torn write plus the two of "gh".
  EXPECT_EQ(v.Size().value(), 5u);
}

TEST_F(FaultTest, NestedHooksRestoreThePreviousOne) {
  auto f = OpenTruncFile(dir_ + "/x", false).value();
  int outer = 0, inner = 0;
  ScopedFileFaults a([&](FileOp, std::string_view, size_t) {
    ++outer;
    return FileFault{};
  });
  {
    ScopedFileFaults b([&](FileOp, std::string_view, size_t) {
      ++inner;
      return FileFault{};
    });
    // The newer hook replaces the older one instead of chaining to it: this sync counts in inner
    // alone, and the one after the block in outer alone.
    ASSERT_TRUE(f.Sync());
  }
  ASSERT_TRUE(f.Sync());
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1);
}

}  // namespace
}  // namespace kiv::qebdb::y
