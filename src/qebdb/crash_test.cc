// Child processes that die or hit the limits of the machine: one commits
// under SyncWrites and is killed at random moments, after which the store
// must hold every commit the child saw acknowledged and nothing that an
// acknowledged commit deleted; one opens the store under a file-size limit,
// which must change none of its files; one writes until its disk is full,
// which must be an error for the writers and never a signal.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qebdb/db_test_helpers.h"
#include "qebdb/errors.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

// Commit i sets key(i) and deletes key(i - kDeleteLag).
constexpr int kDeleteLag = 3;

std::string CrashKey(int i) { return "key" + std::to_string(i); }

// Inline, value-log and larger values, so that the memtable logs, the
// value log and their rotations all take part.
std::string CrashValue(int i) {
  const size_t len = i % 3 == 0 ? 20 : i % 3 == 1 ? 300 : 3000;
  std::string v = std::to_string(i) + ":";
  v.resize(len, static_cast<char>('a' + i % 26));
  return v;
}

Options CrashOptions(const std::string& dir) {
  Options o = StoreOptions(dir);
  o.SyncWrites = true;
  o.ValueLogMaxEntries = 40;  // the value log rotates every few dozen commits
  return o;
}

// The child: commits from `first` on, writing each acknowledged index to
// fd. Never returns.
[[noreturn]] void RunChild(const std::string& dir, int first, int fd) {
  auto db = Open(CrashOptions(dir));
  if (!db) {
    std::fprintf(stderr, "child open: %s\n", std::string((db.error().message())).c_str());
    _exit(2);
  }
  for (int i = first; i < first + 100000; ++i) {
    auto r = (*db)->Update([&](Txn& txn) -> Result<void> {
      if (auto s = txn.Set(S(CrashKey(i)), S(CrashValue(i))); !s) return s;
      if (i - kDeleteLag >= 0) return txn.Delete(S(CrashKey(i - kDeleteLag)));
      return {};
    });
    if (!r) {
      std::fprintf(stderr, "child commit %d: %s\n", i, std::string(r.error().message()).c_str());
      _exit(3);
    }
    const int32_t ack = i;
    if (::write(fd, &ack, sizeof ack) != sizeof ack) _exit(4);
  }
  _exit(0);
}

enum class Outcome { kNone, kUnknown, kAcked };

constexpr char kChildEnv[] = "KIV_QEBDB_CRASH_CHILD";

// The child runs in a fresh image of this test binary (a fork alone would
// inherit none of the process's worker threads), told by the environment
// where to write and from which index on.
TEST(Crash, AcknowledgedCommitsSurviveSigkill) {
  if (const char* child = std::getenv(kChildEnv)) {
    char dirBuf[4096];
    int first = 0, fd = -1;
    if (std::sscanf(child, "%d %d %4095s", &first, &fd, dirBuf) != 3) _exit(5);
    RunChild(dirBuf, first, fd);
  }
  TempDir dir;
  std::mt19937 rng(20261226);
  std::map<int, Outcome> commits;  // by index
  const auto outcome = [&](int i) {
    auto it = commits.find(i);
    return it == commits.end() ? Outcome::kNone : it->second;
  };
  int next = 0;
  int killedMidway = 0;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Everything the child needs is made before the fork.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Crash.AcknowledgedCommitsSurviveSigkill";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::string childEnv =
        std::string(kChildEnv) + "=" + std::to_string(next) + " " + std::to_string(fds[1]) + " " + dir.path();
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(childEnv.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      const int devNull = ::open("/dev/null", O_WRONLY);
      if (devNull >= 0) ::dup2(devNull, 1);
      ::execve(self.c_str(), argv.data(), envp.data());
      _exit(6);
    }
    ::close(fds[1]);
    // Some rounds die while starting or opening; the others once the
    // child's commits are acknowledged, a random while later.
    int last = next - 1;
    int32_t ack;
    const auto takeAck = [&] {
      EXPECT_EQ(ack, last + 1);
      last = ack;
      commits[ack] = Outcome::kAcked;
    };
    if (round % 5 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(rng)));
    } else {
      pollfd p{fds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no commit acknowledged";
      ASSERT_EQ(::read(fds[0], &ack, sizeof ack), static_cast<ssize_t>(sizeof ack));
      takeAck();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(rng)));
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with status " << status;

    while (::read(fds[0], &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) takeAck();
    ::close(fds[0]);
    // The commit after the last acknowledged one may or may not be in.
    commits[last + 1] = Outcome::kUnknown;
    killedMidway += last >= next;

    {
      auto db = MustOpen(CrashOptions(dir.path()));
      ASSERT_TRUE(db);
      const std::map<std::string, std::string> got = Contents(*db);
      for (int i = 0; i <= last + 1; ++i) {
        const Outcome set = outcome(i), del = outcome(i + kDeleteLag);
        const auto found = got.find(CrashKey(i));
        if (del == Outcome::kAcked) {
          EXPECT_EQ(found, got.end()) << "round " << round << ": deleted " << CrashKey(i) << " came back";
        } else if (set == Outcome::kAcked && del == Outcome::kNone) {
          ASSERT_NE(found, got.end()) << "round " << round << ": acknowledged " << CrashKey(i) << " lost";
          EXPECT_EQ(found->second, CrashValue(i)) << CrashKey(i);
        } else if (set == Outcome::kNone) {
          EXPECT_EQ(found, got.end()) << CrashKey(i);
        }
      }
      for (const auto& [k, v] : got) {
        const int i = std::stoi(k.substr(3));
        EXPECT_NE(outcome(i), Outcome::kNone) << k << " was never written";
        EXPECT_EQ(v, CrashValue(i)) << k;
      }
      ASSERT_TRUE(db->Close());
    }
    next = last + 2;
  }
  // The rounds that waited for an acknowledgement were cut while
  // committing.
  EXPECT_GE(killedMidway, kRounds * 4 / 5);
}

// Starts this test binary again, running only `test`, with `env` added to
// its environment and its standard error into errFd. The child's pid.
pid_t RunSelf(const std::string& test, const std::string& env, int errFd) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  std::string childEnv = env;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(childEnv.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, 1);
    ::dup2(errFd, 2);
    ::execve(self.c_str(), argv.data(), envp.data());
    _exit(6);
  }
  return pid;
}

// Runs the child and returns its wait status and what it wrote to
// standard error.
std::pair<int, std::string> RunChildToEnd(const std::string& test, const std::string& env) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = RunSelf(test, env, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = -1;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {status, out};
}

std::string LimitValue(int i) {
  std::string v = "value " + std::to_string(i) + " ";
  v.resize(i % 2 == 0 ? 30 : 700, static_cast<char>('a' + i % 26));
  return v;
}

std::map<std::string, Bytes> FilesOf(const std::string& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() != "LOCK") out[e.path().filename().string()] = ReadFile(e.path());
  }
  return out;
}

constexpr char kFileSizeChildEnv[] = "KIV_QEBDB_FILE_SIZE_CHILD";

// Under a 1 MiB file-size limit the next value-log file (2 MiB) cannot be
// made ("File too large"): the open fails and every file of the store is
// as it was, so that an open without the limit finds all the data.
TEST(Crash, OpenUnderAFileSizeLimitChangesNothing) {
  if (const char* child = std::getenv(kFileSizeChildEnv)) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 1 << 20;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    auto db = Open(StoreOptions(child));
    if (db) {
      std::fprintf(stderr, "the open succeeded\n");
      _exit(1);
    }
    std::fprintf(stderr, "%s\n", std::string(db.error().message()).c_str());
    _exit(0);
  }
  TempDir dir;
  constexpr int kKeys = 300;
  {
    auto db = MustOpen(StoreOptions(dir.path()));
    ASSERT_TRUE(db);
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(Put(*db, "key" + std::to_string(i), LimitValue(i)));
    ASSERT_TRUE(db->Close());
  }
  const auto before = FilesOf(dir.path());
  const auto [status, out] =
      RunChildToEnd("Crash.OpenUnderAFileSizeLimitChangesNothing", std::string(kFileSizeChildEnv) + "=" + dir.path());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << out;
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  const auto after = FilesOf(dir.path());
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    ASSERT_NE(it, after.end()) << name << " is gone";
    EXPECT_TRUE(it->second == bytes) << name << " changed";
  }
  auto db = MustOpen(StoreOptions(dir.path()));
  ASSERT_TRUE(db);
  const auto got = Contents(*db);
  EXPECT_EQ(got.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) EXPECT_EQ(got.at("key" + std::to_string(i)), LimitValue(i)) << i;
  ASSERT_TRUE(db->Close());
}

constexpr char kFullDiskChildEnv[] = "KIV_QEBDB_FULL_DISK_CHILD";
// The child's exit status when it cannot make its file system.
constexpr int kCannotMount = 77;

// The child: in a mount namespace of its own (so that the mount goes with
// it, however it ends) it mounts a small tmpfs, opens a store there, fills
// what is left of it and writes until a write fails. The failure must be
// "no space left on device"; after room is made, every write that returned
// OK must be there when the store reopens. arg is "LAYOUT:MOUNTPOINT":
// with "small" logs the disk runs out when a new log is made, with "large"
// ones (longer than what is allocated ahead of the writer) while a log is
// written.
[[noreturn]] void RunFullDiskChild(const std::string& arg) {
  const bool large = arg.starts_with("large:");
  const std::string mountPoint = arg.substr(arg.find(':') + 1);
  const auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    _exit(1);
  };
  if (::geteuid() != 0) {
    std::fprintf(stderr, "not running as root: cannot mount a small file system\n");
    _exit(kCannotMount);
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, large ? "size=32m" : "size=8m") != 0) {
    std::fprintf(stderr, "cannot mount a tmpfs: %s\n", std::strerror(errno));
    _exit(kCannotMount);
  }
  const std::string dir = mountPoint + "/db";
  std::filesystem::create_directories(dir);
  Options o = StoreOptions(dir);
  if (large) {
    o.MemTableSize = 8 << 20;
    o.ValueLogFileSize = 8 << 20;
  }
  std::vector<int> written;
  {
    auto db = Open(o);
    if (!db) fail("open: " + std::string(db.error().message()));
    // The rest of the file system, to the last byte.
    const std::string filler = mountPoint + "/filler";
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot make the filler");
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
    std::string failure;
    for (int i = 0; i < 20000 && failure.empty(); ++i) {
      auto r = Put(**db, "key" + std::to_string(i), LimitValue(i));
      if (r) {
        written.push_back(i);
      } else {
        failure = r.error().message();
      }
    }
    if (failure.find("No space left on device") == std::string::npos) fail("the writes ended with: " + failure);
    std::filesystem::remove(filler);
    (void)(*db)->Close();
  }
  {
    auto db = Open(o);
    if (!db) fail("reopen: " + std::string(db.error().message()));
    for (int i : written) {
      const std::string got = GetText(**db, "key" + std::to_string(i));
      if (got != LimitValue(i)) fail("key" + std::to_string(i) + " reads " + got);
    }
    if (auto r = (*db)->Close(); !r) fail("close: " + std::string(r.error().message()));
  }
  std::fprintf(stderr, "%zu writes before the disk was full\n", written.size());
  _exit(0);
}

// A write into a log mapped over unallocated blocks of a full file system
// kills the process with SIGBUS; the store allocates its logs' blocks ahead
// of every write, so a full disk is an error that its writers see.
TEST(Crash, FullDiskIsAnErrorNotASignal) {
  if (const char* child = std::getenv(kFullDiskChildEnv)) RunFullDiskChild(child);
  for (const char* layout : {"small", "large"}) {
    SCOPED_TRACE(layout);
    TempDir mountPoint;
    const auto [status, out] = RunChildToEnd("Crash.FullDiskIsAnErrorNotASignal", std::string(kFullDiskChildEnv) + "=" +
                                                                                      layout + ":" + mountPoint.path());
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << out;
    ASSERT_FALSE(WIFSIGNALED(status)) << "the writer was killed by signal " << WTERMSIG(status) << " ("
                                      << strsignal(WTERMSIG(status)) << "): " << out;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << out;
    EXPECT_NE(out.find("writes before the disk was full"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kiv::qebdb
