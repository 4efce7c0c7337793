// The store's own entries (commit markers, keys under the reserved prefix)
// stay in the memtable log whatever the value threshold: replay must find a
// marker's commit timestamp in the log record itself.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qebdb/db_test_helpers.h"
#include "qebdb/meta.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

constexpr char kChildEnv[] = "KIV_QEBDB_STORE_ENTRIES_CHILD";

std::string K(int i) { return fmt::format("k{:04d}", i); }
std::string V(int i) { return fmt::format("value-{}", i); }

Options Opts(const std::string& dir, int64_t threshold, double percentile) {
  Options o = StoreOptions(dir);
  o.ValueThreshold = threshold;
  o.VLogPercentile = percentile;
  return o;
}

// Commits n transactions of one key each, then exits without closing: the
// memtable log is all the next open has.
[[noreturn]] void CommitAndExit(const char* work) {
  char dir[4096];
  long long threshold = 0;
  double percentile = 0;
  int n = 0;
  if (std::sscanf(work, "%lld %lf %d %4095s", &threshold, &percentile, &n, dir) != 4) std::_Exit(5);
  auto db = Open(Opts(dir, threshold, percentile));
  if (!db) std::_Exit(2);
  for (int i = 0; i < n; ++i) {
    if (!Put(**db, K(i), V(i))) std::_Exit(3);
  }
  std::_Exit(0);
}

// This test run again in a child process that does `work`; its exit status.
int RunChild(const std::string& work) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = fmt::format("--gtest_filter={}.{}", t->test_suite_name(), t->name());
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  std::string childEnv = std::string(kChildEnv) + "=" + work;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(childEnv.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StoreEntries, CommitsSurviveAnExitWithoutClose) {
  if (const char* work = std::getenv(kChildEnv)) CommitAndExit(work);
  struct Case {
    int64_t threshold;
    double percentile;
  };
  // With threshold 1 every marker would go to the value log; with 3, those
  // from commit 100 on. The percentile moves the threshold as it goes.
  for (const Case c : {Case{1, 0}, Case{3, 0}, Case{1, 0.5}}) {
    SCOPED_TRACE(fmt::format("threshold {}, percentile {}", c.threshold, c.percentile));
    constexpr int kCommits = 150;
    TempDir dir;
    ASSERT_EQ(RunChild(fmt::format("{} {} {} {}", c.threshold, c.percentile, kCommits, dir.path())), 0);
    auto db = MustOpen(Opts(dir.path(), c.threshold, c.percentile));
    ASSERT_TRUE(db);
    const std::map<std::string, std::string> got = Contents(*db);
    int back = 0;
    for (int i = 0; i < kCommits; ++i) {
      auto it = got.find(K(i));
      back += it != got.end() && it->second == V(i);
    }
    EXPECT_EQ(back, kCommits);
    EXPECT_EQ(db->MaxVersion(), static_cast<uint64_t>(kCommits));
  }
}

// A reserved key's value above the threshold stays in the memtable, in
// the log and, after a reopen, in the tree.
TEST(StoreEntries, ReservedKeysStayInline) {
  TempDir dir;
  const Options o = StoreOptions(dir.path());
  const std::string value(o.ValueThreshold + 44, 'r');
  const auto inlineValue = [&](DB& db) -> ::testing::AssertionResult {
    auto vs = db.get(Key("!vedada!probe", 1));
    if (!vs) return ::testing::AssertionFailure() << vs.error().message();
    if (vs->Meta & bitValuePointer) return ::testing::AssertionFailure() << "a value pointer";
    if (Str(vs->Value) != value) return ::testing::AssertionFailure() << "value " << Str(vs->Value);
    return ::testing::AssertionSuccess();
  };
  {
    auto db = MustOpen(o);
    ASSERT_TRUE(db->batchSet({NewEntry(Key("!vedada!probe", 1), S(value))}));
    EXPECT_TRUE(inlineValue(*db));
    // A user key of the same length goes to the value log as usual.
    ASSERT_TRUE(db->batchSet({NewEntry(Key("user", 1), S(value))}));
    auto vs = db->get(Key("user", 1));
    ASSERT_TRUE(vs);
    EXPECT_TRUE(vs->Meta & bitValuePointer);
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(o);
  EXPECT_TRUE(inlineValue(*db));
}

}  // namespace
}  // namespace kiv::qebdb
