// A child process commits under SyncWrites and is killed at random moments;
// after each kill the store must hold every commit the child saw
// acknowledged, and nothing that an acknowledged commit deleted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace
}  // namespace kiv::qebdb
