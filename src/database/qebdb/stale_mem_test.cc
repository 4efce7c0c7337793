/*
 * Runs the move on real temporary directories and checks the names, contents and log lines it
 * leaves, then the two ways a listing can fail to start.
 */
#include "database/qebdb/stale_mem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "database/qebdb/testutil_test.h"

namespace kiv::database::qebdb {
namespace {

using testing::Entries;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(StaleMemTest, MovesMemFilesAsideAndKeepsTheRest) {
  TempDir d;
  WriteFile(d / "00001.mem", "one");
  WriteFile(d / "00002.mem", "two");
  // Occupies the first choice of name, so 00002.mem has to go to .stale.1; the differing contents
  // show below that neither file was overwritten.
  WriteFile(d / "00002.mem.stale", "older");
  WriteFile(d / "000001.sst", "table");
  WriteFile(d / "notes.mem.txt", "x");
  // The name matches but it is a directory, which has to stay where it is.
  std::filesystem::create_directory(d / "dir.mem");
  {
    LogCapture log;
    ASSERT_TRUE(moveStaleMemFiles(d.path()));
    EXPECT_TRUE(log.Has("moved stale memtable file " + (d / "00001.mem") + " aside to " + (d / "00001.mem.stale")));
    EXPECT_TRUE(log.Has("moved stale memtable file " + (d / "00002.mem") + " aside to " + (d / "00002.mem.stale.1")));
  }
  EXPECT_EQ(Entries(d.path()), (std::vector<std::string>{"000001.sst", "00001.mem.stale", "00002.mem.stale",
                                                         "00002.mem.stale.1", "dir.mem", "notes.mem.txt"}));
  EXPECT_EQ(ReadFile(d / "00001.mem.stale"), "one");
  EXPECT_EQ(ReadFile(d / "00002.mem.stale"), "older");
  EXPECT_EQ(ReadFile(d / "00002.mem.stale.1"), "two");
}

TEST(StaleMemTest, MissingDirectoryIsNoError) {
  TempDir d;
  EXPECT_TRUE(moveStaleMemFiles(d / "absent"));
}

TEST(StaleMemTest, ListingFailureIsReturned) {
  TempDir d;
  WriteFile(d / "file", "x");
  // Opening a regular file as a directory gives a different error from a missing path, so the
  // exception for absent directories does not apply.
  EXPECT_FALSE(moveStaleMemFiles(d / "file"));
}

}  // namespace
}  // namespace kiv::database::qebdb
