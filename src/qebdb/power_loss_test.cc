// Power cuts at random points while a store opens, commits, flushes,
// compacts and collects its value log: only what the store made durable
// survives (each file as of its last sync, each directory with the names
// its last directory sync covered), and the store reopened from that must
// hold every commit acknowledged before the cut, with its exact value, and
// nothing that was not committed. The randomness is seeded: the seed is
// printed, and KIV_QEBDB_POWER_SEED replays it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "qebdb/db_test_helpers.h"
#include "qebdb/errors.h"
#include "qebdb/y/durable.h"

namespace kiv::qebdb {
namespace {

namespace fs = std::filesystem;
using namespace testutil;

// Commit i sets key(i) and then changes key(i - kLag): a key with an inline
// value and one of the two kinds of value-log key are deleted, the other
// value-log key gets a second value.
constexpr int kLag = 3;
constexpr int kRounds = 24;
constexpr int kMaxCommitsPerRound = 300;

std::string PowerKey(int i) { return fmt::format("key{:06d}", i); }

// Inline values and value-log values of two sizes; a key's second value
// is as long as its first.
bool Inline(int i) { return i % 3 == 0; }
bool DeletedLater(int i) { return i % 3 != 1; }
std::string PowerValue(int i, bool second = false) {
  const size_t len = Inline(i) ? 24 : i % 3 == 1 ? 300 : 2500;
  std::string v = std::to_string(i) + (second ? ":second:" : ":");
  v.resize(len, static_cast<char>('a' + i % 26));
  return v;
}

// What commit i does.
Result<void> Commit(Txn& txn, int i) {
  if (auto s = txn.Set(S(PowerKey(i)), S(PowerValue(i))); !s) return s;
  if (i - kLag < 0) return {};
  if (DeletedLater(i - kLag)) return txn.Delete(S(PowerKey(i - kLag)));
  return txn.Set(S(PowerKey(i - kLag)), S(PowerValue(i - kLag, true)));
}

uint64_t Seed() {
  if (const char* s = std::getenv("KIV_QEBDB_POWER_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// A scratch root on a memory file system when there is one: the test syncs
// a lot, and what it checks is what the recorder keeps, not the device.
fs::path ScratchRoot() {
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  static std::atomic<int> n{0};
  return base / ("kiv-qebdb-power-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
}

// Small memtables and value-log files, frequent compactions: every kind of
// file is made, renamed and removed within a few hundred commits.
Options PowerOptions(const fs::path& root, bool separateValueDir, bool enciphered) {
  Options o = StoreOptions((root / "data").string());
  if (separateValueDir) o.ValueDir = (root / "values").string();
  o.SyncWrites = true;
  o.ValueThreshold = 100;
  o.MemTableSize = 16 << 10;
  o.BaseTableSize = 32 << 10;
  o.ValueLogMaxEntries = 40;
  o.NumCompactors = 2;
  o.NumLevelZeroTables = 2;
  o.NumLevelZeroTablesStall = 6;
  if (enciphered) o.EncryptionKey.assign(16, 0x5a);
  return o;
}

// The store after commits first..m applied to base.
std::map<std::string, std::string> Applied(std::map<std::string, std::string> base, int first, int m) {
  for (int i = first; i <= m; ++i) {
    base[PowerKey(i)] = PowerValue(i);
    const int j = i - kLag;
    if (j < 0) continue;
    if (DeletedLater(j)) {
      base.erase(PowerKey(j));
    } else {
      base[PowerKey(j)] = PowerValue(j, true);
    }
  }
  return base;
}

std::string Diff(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
  std::string out;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) {
      out += " lost " + k + ";";
    } else if (it->second != v) {
      out += " wrong value of " + k + ";";
    }
  }
  for (const auto& [k, v] : got) {
    if (!want.contains(k)) out += " unexpected " + k + ";";
  }
  return out;
}

// Enciphered or not; the value log in the store's directory or its own.
class PowerLossTest : public testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(PowerLossTest, AcknowledgedCommitsSurvive) {
  const uint64_t seed = Seed();
  std::printf("power-loss seed: %llu (KIV_QEBDB_POWER_SEED replays it)\n", static_cast<unsigned long long>(seed));
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto [enciphered, separate] = GetParam();

  fs::path root = ScratchRoot();
  fs::create_directories(root / "data");
  fs::create_directories(root / "values");
  // What the store held after the last check.
  std::map<std::string, std::string> base;
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Options opt = PowerOptions(root, separate, enciphered);
    const int first = next;

    std::mutex ackMu;
    int acked = first - 1;  // the last acknowledged commit
    int ackedAtCut = first - 1;
    std::atomic<bool> cut{false};
    const auto onCut = [&] {
      std::lock_guard l(ackMu);
      ackedAtCut = acked;
      cut = true;
    };

    int attempted = first - 1;
    {
      y::DurabilityRecorder recorder;
      ASSERT_TRUE(recorder.Adopt(root.string()));
      // A quarter of the rounds cut while opening or right after; a quarter
      // early in the writes, before the first rotation or flush; the rest
      // anywhere in the round.
      const int mode = uniform(0, 3);
      if (mode == 0) recorder.CutAt(static_cast<uint64_t>(uniform(1, 40)), onCut);
      auto db = MustOpen(opt);
      ASSERT_TRUE(db);
      if (mode == 1) recorder.CutAt(static_cast<uint64_t>(uniform(1, 20)), onCut);
      if (mode >= 2) recorder.CutAt(static_cast<uint64_t>(uniform(1, 700)), onCut);

      // Collections of the value log beside the writes, and now and then a
      // flatten, whose dropped versions give the collections work.
      std::atomic<bool> stop{false};
      std::thread gc([&] {
        for (int n = 1; !stop; ++n) {
          (void)db->RunValueLogGC(0.1);
          if (n % 5 == 0) (void)db->Flatten(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      // Commits go on for a while after the cut: what they write is lost.
      int after = 0;
      for (int i = first; i < first + kMaxCommitsPerRound && after < 10; ++i) {
        attempted = i;
        auto r = db->Update([&](Txn& txn) { return Commit(txn, i); });
        if (!r) {
          ADD_FAILURE() << "commit " << i << ": " << r.error().message();
          break;
        }
        {
          std::lock_guard l(ackMu);
          acked = i;
        }
        after += cut ? 1 : 0;
      }
      stop = true;
      gc.join();
      if (HasFailure()) {
        (void)db->Close();
        break;
      }
      // Not cut yet: the cut falls while closing, or after it.
      if (!cut) recorder.CutAt(static_cast<uint64_t>(uniform(1, 30)), onCut);
      (void)db->Close();
      db.reset();
      if (!cut) {
        onCut();
        recorder.Cut();
      }
      const fs::path restored = ScratchRoot();
      ASSERT_TRUE(recorder.Restore(root.string(), restored.string()));
      fs::create_directories(restored / "data");
      fs::create_directories(restored / "values");
      fs::remove_all(root);
      root = restored;
    }

    // The store as the power cut left it: the commits up to the last one
    // acknowledged, and perhaps the one in flight.
    const Options reopened = PowerOptions(root, separate, enciphered);
    auto db = MustOpen(reopened);
    ASSERT_TRUE(db) << "commits " << first << ".." << attempted << ", acknowledged up to " << ackedAtCut;
    const std::map<std::string, std::string> got = Contents(*db);
    const auto want = Applied(base, first, ackedAtCut);
    const bool inFlight = ackedAtCut < attempted && got == Applied(base, first, ackedAtCut + 1);
    EXPECT_TRUE(got == want || inFlight) << "commits " << first << ".." << attempted << ", acknowledged up to "
                                         << ackedAtCut << ":" << Diff(want, got);
    ASSERT_TRUE(db->Close());
    if (HasFailure()) break;
    base = got;
    next = attempted + 1;
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PowerLossTest, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& p) {
                           return std::string(std::get<0>(p.param) ? "Enciphered" : "Plain") +
                                  (std::get<1>(p.param) ? "SeparateValueDir" : "OneDir");
                         });

}  // namespace
}  // namespace kiv::qebdb
