/*
 * Runs CheckOutputs against real file-system objects, since its verdict depends on what stat and
 * the permission bits report. A table covers accepted and refused paths with their full messages;
 * sockets and permissions have tests of their own because they need extra setup or may have to be
 * skipped. Each test works in its own TempDir, so paths in the expected messages are built at run
 * time.
 */
#include "cmd/outputs.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "cmd/test_util.h"

namespace kiv::cmd {
namespace {

using testing::TempDir;

TEST(CheckOutputs, RefusesWhatCannotTakeTheDocuments) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string file = dir.Write("r.json", "old");
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(d + "/sub");
  std::filesystem::create_symlink(d + "/sub", d + "/link-to-dir");
  std::filesystem::create_symlink(file, d + "/link-to-file");
  // Writing x below it makes taken.json.tmp a directory, which blocks the temporary name that
  // belongs to taken.json.
  dir.Write("taken.json.tmp/x", "");
  struct Case {
    std::string output, aliases, fatal;  // fatal empty: accepted
  };
  // The two missing-path errors differ by errno. Under no/such, stat gives ENOENT, which is
  // allowed for the file, so the directory check reports it; below a regular file it gives ENOTDIR
  // and fails at once. For none//p.json both slashes are dropped before the directory is named.
  const Case cases[] = {
      {"/dev/stdout", "", ""},  // its own rule: standard output
      {file, d + "/new-patch.json", ""},
      {d + "/new.json", file, ""},
      {d + "/link-to-file", "", ""},
      {"/dev/null", "", R"(invalid --output "/dev/null": not a regular file (a device))"},
      {d + "/fifo", "", "invalid --output \"" + d + "/fifo\": not a regular file (a named pipe)"},
      {d + "/sub", "", "invalid --output \"" + d + "/sub\": not a regular file (a directory)"},
      {d + "/link-to-dir", "", "invalid --output \"" + d + "/link-to-dir\": not a regular file (a directory)"},
      {d + "/no/such/r.json", "",
       "invalid --output \"" + d + "/no/such/r.json\": directory " + d + "/no/such: no such file or directory"},
      {file + "/r.json", "",
       "invalid --output \"" + file + "/r.json\": stat " + file + "/r.json: not a directory"},
      {d + "/taken.json", "", "invalid --output \"" + d + "/taken.json\": " + d + "/taken.json.tmp is a directory"},
      {"/dev/stdout", "/dev/null", R"(invalid --apply-aliases "/dev/null": not a regular file (a device))"},
      {"/dev/stdout", d + "/fifo",
       "invalid --apply-aliases \"" + d + "/fifo\": not a regular file (a named pipe)"},
      {"/dev/stdout", d + "/none//p.json",
       "invalid --apply-aliases \"" + d + "/none//p.json\": directory " + d + "/none: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = CheckOutputs(c.output, c.aliases);
    if (c.fatal.empty()) {
      // The streamed part is evaluated on failure alone, so error() is not called on an accepted
      // result.
      EXPECT_TRUE(r) << c.output << " " << c.aliases << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.output << " " << c.aliases;
      EXPECT_EQ(r.error().message(), c.fatal);
    }
  }
}

TEST(CheckOutputs, SocketsAreRefused) {
  TempDir dir;
  const std::string path = dir.path() + "/sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has a fixed size and the copy below includes the terminating zero, so a path that
  // fills it completely is already too long.
  if (path.size() >= sizeof(addr.sun_path)) GTEST_SKIP() << "temporary path too long for a socket";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket's file-system entry; no listener is needed for stat to see it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  auto r = CheckOutputs(path, "");
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid --output \"" + path + "\": not a regular file (a socket)");
}

// Permission checks mean nothing to root, who may write anywhere.
TEST(CheckOutputs, UnwritablePlaces) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempDir dir;
  const std::string ro = dir.path() + "/ro";
  std::filesystem::create_directories(ro);
  const std::string patch = dir.Write("patch.json", "{}");
  ASSERT_EQ(::chmod(patch.c_str(), 0444), 0);
  // Mode 0555 keeps the directory searchable, so stat on r.json reports a missing file and the
  // refusal comes from the directory's write check.
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  auto out = CheckOutputs(ro + "/r.json", "");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "invalid --output \"" + ro + "/r.json\": cannot write to directory " + ro + ": permission denied");
  // The directory of the patch is writable, so this refusal can come from the file's own mode
  // alone.
  auto aliases = CheckOutputs("/dev/stdout", patch);
  ASSERT_FALSE(aliases);
  EXPECT_EQ(aliases.error().message(),
            "invalid --apply-aliases \"" + patch + "\": cannot write to " + patch + ": permission denied");
  // The result is renamed into place, so a read-only result file is fine.
  EXPECT_TRUE(CheckOutputs(patch, ""));
  ASSERT_EQ(::chmod(ro.c_str(), 0755), 0);
}

}  // namespace
}  // namespace kiv::cmd
