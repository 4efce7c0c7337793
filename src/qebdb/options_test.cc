/*
 * Pins the default values, the validation rules with their order and exact messages, the derived
 * fields, the setters, log forwarding and the printed form. Most validation tests start from
 * DefaultOptions, which passes as it stands, and change as little as possible so that the expected
 * rule decides the outcome. Order matters because only the first failure is reported: when a case
 * breaks an earlier rule as well, its message would hide the one under test. The memtable limits
 * are also tried against a real skiplist, which ties the constants to the arena they protect.
 */
#include "qebdb/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qebdb/errors.h"
#include "qebdb/skl/skiplist.h"

namespace kiv::qebdb {
namespace {

// Sizes are written as plain numbers and not as the shifts used in the declaration, so a slip in a
// shift is caught. For example 64 << 20 must be 67108864.
TEST(DefaultOptions, Defaults) {
  const Options o = DefaultOptions("/data/store");
  EXPECT_EQ(o.Dir, "/data/store");
  EXPECT_EQ(o.ValueDir, "/data/store");
  EXPECT_NE(o.Logger, nullptr);
  EXPECT_EQ(o.Compression, 1u);
  EXPECT_EQ(o.MemTableSize, 67108864);
  EXPECT_EQ(o.BaseTableSize, 2097152);
  EXPECT_EQ(o.BaseLevelSize, 10485760);
  EXPECT_EQ(o.ValueThreshold, 1048576);
  EXPECT_EQ(o.BlockCacheSize, 268435456);
  EXPECT_EQ(o.IndexCacheSize, 0);
  // One below 2^30, from the declared (1 << 30) - 1.
  EXPECT_EQ(o.ValueLogFileSize, 1073741823);
  EXPECT_EQ(o.ValueLogMaxEntries, 1000000u);
  // Ten days are 240 hours or 864000 seconds. The field is in nanoseconds, and chrono converts
  // both sides to a common unit before comparing.
  EXPECT_EQ(o.EncryptionKeyRotationDuration, std::chrono::seconds(864000));
  EXPECT_EQ(o.NamespaceOffset, -1);
  EXPECT_TRUE(o.EncryptionKey.empty());
  EXPECT_TRUE(o.MetricsEnabled);
  EXPECT_TRUE(o.DetectConflicts);
  EXPECT_EQ(o.BloomFalsePositive, 0.01);

  // An empty path is kept as it is, which leaves both directories empty as in-memory mode
  // requires.
  const Options empty = DefaultOptions("");
  EXPECT_EQ(empty.Dir, "");
  EXPECT_EQ(empty.ValueDir, "");
}

// The error text of checkAndSetOptions, or nullopt when it passes.
std::optional<std::string> Check(Options o) {
  // The check writes into its argument. Here that is the by-value parameter, so the caller's
  // record stays as it was and the derived fields are dropped.
  auto r = checkAndSetOptions(o);
  if (r) return std::nullopt;
  return std::string(r.error().message());
}

// One row of the rules table: change edits a fresh default record, and want is the exact error
// text, or empty when the record must pass.
struct Case {
  const char* name;
  std::function<void(Options&)> change;
  std::optional<std::string> want;
};

TEST(CheckAndSetOptions, Rules) {
  // An empty optional, equal to what Check returns on success.
  const std::optional<std::string> ok;
  const std::string inMemory = "Cannot use vedada in Disk-less mode with Dir or ValueDir set";
  const std::string cache = "BlockCacheSize should be set since compression/encryption are enabled";
  // Limits are tested on both sides of the boundary where possible. The memtable pair around
  // 6990507 follows from the batch size being 15 percent of the memtable, rounded down: 6990506
  // gives 1048575, one short of the default ValueThreshold, while 6990507 gives 1048576 and
  // passes. NaN has its own row because it is neither below 0 nor above 1, so a test for those two
  // conditions alone would let it through.
  const std::vector<Case> cases = {
      {"defaults", [](Options&) {}, ok},
      {"0 compactors", [](Options& o) { o.NumCompactors = 0; }, ok},
      {"1 compactor", [](Options& o) { o.NumCompactors = 1; }, "Cannot have 1 compactor. Need at least 2"},
      {"2 compactors", [](Options& o) { o.NumCompactors = 2; }, ok},
      {"rule 1 before rule 2",
       [](Options& o) {
         // Both rules are broken here, since the default directories are still set, and the
         // compactor message must win.
         o.NumCompactors = 1;
         o.InMemory = true;
       },
       "Cannot have 1 compactor. Need at least 2"},
      {"in memory with dirs", [](Options& o) { o.InMemory = true; }, inMemory},
      {"in memory with value dir only",
       [](Options& o) {
         // Clearing Dir alone is not enough, because ValueDir still holds the default path.
         o.InMemory = true;
         o.Dir = "";
       },
       inMemory},
      {"in memory without dirs",
       [](Options& o) {
         o.InMemory = true;
         o.Dir = o.ValueDir = "";
       },
       ok},
      {"percentile below 0", [](Options& o) { o.VLogPercentile = -0.1; },
       "vlogPercentile must be within range of 0.0-1.0"},
      {"percentile above 1", [](Options& o) { o.VLogPercentile = 1.01; },
       "vlogPercentile must be within range of 0.0-1.0"},
      {"percentile NaN", [](Options& o) { o.VLogPercentile = std::numeric_limits<double>::quiet_NaN(); },
       "vlogPercentile must be within range of 0.0-1.0"},
      {"percentile 1", [](Options& o) { o.VLogPercentile = 1.0; }, ok},
      {"threshold 1048576", [](Options& o) { o.ValueThreshold = 1048576; }, ok},
      {"threshold 1048577", [](Options& o) { o.ValueThreshold = 1048577; },
       "Invalid ValueThreshold, must be less or equal to 1048576"},
      {"memtable 6990506", [](Options& o) { o.MemTableSize = 6990506; },
       "Valuethreshold 1048576 greater than max batch size of 1048575. Either reduce opt.ValueThreshold or increase "
       "opt.BaseTableSize."},
      {"memtable 6990507", [](Options& o) { o.MemTableSize = 6990507; }, ok},
      {"vlog 1048575", [](Options& o) { o.ValueLogFileSize = 1048575; }, std::string(ErrValueLogSize.text())},
      {"vlog 1048576", [](Options& o) { o.ValueLogFileSize = 1048576; }, ok},
      {"vlog 2147483647", [](Options& o) { o.ValueLogFileSize = 2147483647; }, ok},
      {"vlog 2147483648", [](Options& o) { o.ValueLogFileSize = 2147483648; }, std::string(ErrValueLogSize.text())},
      {"no cache, no compression, no key",
       [](Options& o) {
         // A missing block cache is acceptable only when there is neither compression nor a key,
         // so the default Compression of 1 has to be switched off too.
         o.BlockCacheSize = 0;
         o.Compression = 0;
       },
       ok},
      {"no cache, snappy", [](Options& o) { o.BlockCacheSize = 0; }, cache},
      {"no cache, zstd",
       [](Options& o) {
         o.BlockCacheSize = 0;
         o.Compression = 2;
       },
       cache},
      {"no cache, key",
       [](Options& o) {
         o.BlockCacheSize = 0;
         // Compression is off, so the key alone must trigger the cache rule.
         o.Compression = 0;
         o.EncryptionKey.assign(16, 7);
       },
       cache},
      // The added limits come after every rule above.
      {"block size 0", [](Options& o) { o.BlockSize = 0; }, "Invalid BlockSize 0, must be greater than 0"},
      {"block size -1", [](Options& o) { o.BlockSize = -1; }, "Invalid BlockSize -1, must be greater than 0"},
      {"block size 1", [](Options& o) { o.BlockSize = 1; }, ok},
      {"a rule before a limit",
       [](Options& o) {
         // Both values are invalid. The value-log message must come first even though BlockSize is
         // set first here.
         o.BlockSize = 0;
         o.ValueLogFileSize = 0;
       },
       std::string(ErrValueLogSize.text())},
      {"level multiplier 0", [](Options& o) { o.LevelSizeMultiplier = 0; },
       "Invalid LevelSizeMultiplier 0, must be at least 1"},
      {"level multiplier 1", [](Options& o) { o.LevelSizeMultiplier = 1; }, ok},
      {"1 level", [](Options& o) { o.MaxLevels = 1; }, "Invalid MaxLevels 1, must be at least 2"},
      {"2 levels", [](Options& o) { o.MaxLevels = 2; }, ok},
      {"L0 tables at stall", [](Options& o) { o.NumLevelZeroTables = 15; },
       "NumLevelZeroTables 15 must be less than NumLevelZeroTablesStall 15"},
      {"L0 tables below stall", [](Options& o) { o.NumLevelZeroTables = 14; }, ok},
      {"0 memtables", [](Options& o) { o.NumMemtables = 0; }, "Invalid NumMemtables 0, must be at least 1"},
      {"1 memtable", [](Options& o) { o.NumMemtables = 1; }, ok},
      {"0 stream workers", [](Options& o) { o.NumStreamWorkers = 0; },
       "Invalid NumStreamWorkers 0, must be at least 1"},
      {"memtable 19 with index cache",
       [](Options& o) {
         // The threshold must be 0 in the tiny memtable cases. The batch size for 19 bytes is only
         // 2, so the default threshold would fail first and hide the memtable message.
         o.MemTableSize = 19;
         o.ValueThreshold = 0;
         // With an index cache, the minimum of 20 is tested before the general range, so 19 gets
         // this message and not the one in the next case.
         o.IndexCacheSize = 1 << 20;
       },
       "Invalid MemTableSize 19, must be at least 20 when IndexCacheSize is set"},
      {"memtable 19 without index cache",
       [](Options& o) {
         o.MemTableSize = 19;
         o.ValueThreshold = 0;
       },
       "Invalid MemTableSize 19, must be in range [94, 2147483647]"},
      {"memtable 93",
       [](Options& o) {
         // One below minMemTableSize; the next case, at 94, passes.
         o.MemTableSize = 93;
         o.ValueThreshold = 0;
       },
       "Invalid MemTableSize 93, must be in range [94, 2147483647]"},
      {"memtable 94",
       [](Options& o) {
         o.MemTableSize = 94;
         o.ValueThreshold = 0;
       },
       ok},
      {"memtable 0",
       [](Options& o) {
         o.MemTableSize = 0;
         o.ValueThreshold = 0;
       },
       "Invalid MemTableSize 0, must be in range [94, 2147483647]"},
      {"memtable 2^31-1", [](Options& o) { o.MemTableSize = 2147483647; }, ok},
      {"memtable 2^31", [](Options& o) { o.MemTableSize = 2147483648; },
       "Invalid MemTableSize 2147483648, must be in range [94, 2147483647]"},
      {"memtable largest", [](Options& o) { o.MemTableSize = std::numeric_limits<int64_t>::max(); },
       "Invalid MemTableSize 9223372036854775807, must be in range [94, 2147483647]"},
      {"compression none", [](Options& o) { o.Compression = 0; }, ok},
      {"compression zstd", [](Options& o) { o.Compression = 2; }, ok},
      {"compression 3", [](Options& o) { o.Compression = 3; },
       "Invalid Compression 3, must be 0 (none), 1 (snappy) or 2 (zstd)"},
      {"compression 2^32-1", [](Options& o) { o.Compression = std::numeric_limits<uint32_t>::max(); },
       "Invalid Compression 4294967295, must be 0 (none), 1 (snappy) or 2 (zstd)"},
      {"compression 3, no cache",
       [](Options& o) {
         // Value 3 counts as compression for the cache rule, which is tested before the range of
         // Compression.
         o.Compression = 3;
         o.BlockCacheSize = 0;
       },
       cache},
  };
  // Every case gets its own default record, so changes can't leak from one case to the next.
  for (const Case& c : cases) {
    Options o = DefaultOptions("/data/store");
    c.change(o);
    // Comparing optionals covers both outcomes: an unexpected pass, an unexpected failure and a
    // wrong message all differ from want. The name identifies the failing row.
    EXPECT_EQ(Check(o), c.want) << c.name;
  }
}

TEST(CheckAndSetOptions, ValueLogSizeIsTheSentinel) {
  Options o = DefaultOptions("/d").WithValueLogFileSize(1);
  auto r = checkAndSetOptions(o);
  ASSERT_FALSE(r);
  // The table compares only text. This shows that callers can recognise the error by its sentinel.
  EXPECT_TRUE(Is(r.error(), ErrValueLogSize));
}

TEST(CheckAndSetOptions, DerivedFields) {
  Options o = DefaultOptions("/d");
  ASSERT_TRUE(checkAndSetOptions(o));
  // 15 percent of the default 67108864 is 10066329.6, rounded down.
  EXPECT_EQ(o.maxBatchSize, 10066329);
  EXPECT_EQ(o.maxBatchCount, 104857);
  // The smaller of 1048576 and the batch size. Here the batch size is larger, so the fixed cap
  // applies.
  EXPECT_EQ(o.maxValueThreshold, 1048576.0);

  // Written once rules 1 and 2 pass, also when a later rule fails.
  Options later = DefaultOptions("/d").WithVLogPercentile(2).WithMemTableSize(1000);
  // The percentile of 2 is out of range, yet the fields are filled: 15 percent of 1000 is 150,
  // which is below 1048576 and so becomes maxValueThreshold as well.
  ASSERT_FALSE(checkAndSetOptions(later));
  EXPECT_EQ(later.maxBatchSize, 150);
  EXPECT_EQ(later.maxBatchCount, 1);
  EXPECT_EQ(later.maxValueThreshold, 150.0);

  Options first = DefaultOptions("/d").WithNumCompactors(1);
  ASSERT_FALSE(checkAndSetOptions(first));
  // The compactor rule fails before anything is derived, so the field keeps its initial 0.
  EXPECT_EQ(first.maxBatchSize, 0);
}

TEST(CheckAndSetOptions, ReadOnlyClearsCompactL0OnClose) {
  Options o = DefaultOptions("/d").WithReadOnly(true).WithCompactL0OnClose(true);
  ASSERT_TRUE(checkAndSetOptions(o));
  EXPECT_FALSE(o.CompactL0OnClose);
  // The counterpart with writes allowed: the flag must survive, which shows that ReadOnly is what
  // clears it.
  Options w = DefaultOptions("/d").WithCompactL0OnClose(true);
  ASSERT_TRUE(checkAndSetOptions(w));
  EXPECT_TRUE(w.CompactL0OnClose);
}

// Returns a validated record, because arenaSize reads the derived fields. The threshold is 0 so
// that small memtables don't fail the batch size rule.
Options Checked(int64_t memTableSize) {
  Options o = DefaultOptions("/d").WithMemTableSize(memTableSize).WithValueThreshold(0);
  // An ASSERT macro returns without a value and so can't be used in a function that returns
  // Options.
  EXPECT_TRUE(checkAndSetOptions(o));
  return o;
}

TEST(MemTableLimits, ArenaOfTheSmallestMemtableHoldsASkiplist) {
  const Options o = Checked(minMemTableSize);
  // The batch share of 94 bytes is 14, and 94 + 14 = 108 already exceeds the 107 bytes an empty
  // skiplist needs.
  skl::Skiplist* s = skl::NewSkiplist(static_cast<uint64_t>(arenaSize(o)));
  EXPECT_TRUE(s->Empty());
  // NewSkiplist hands out a raw pointer, so the test has to give up its reference itself.
  s->DecrRef();
}

TEST(MemTableLimitsDeathTest, OneByteLessCannotHoldASkiplist) {
  // The threadsafe style runs the test binary again for the child process, which avoids trouble
  // from forking while other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Options o = DefaultOptions("/d").WithMemTableSize(minMemTableSize - 1).WithValueThreshold(0);
  // Validation fails on the memtable range, but the derived fields are already written by then, so
  // arenaSize can still be used below.
  ASSERT_FALSE(checkAndSetOptions(o));
  // The batch share of 93 bytes is 13, which gives 106, one byte short of 107. NewSkiplist ends
  // the process with code 1, so it has to run in a child whose error output is matched.
  EXPECT_EXIT(skl::NewSkiplist(static_cast<uint64_t>(arenaSize(o))), testing::ExitedWithCode(1), "Arena too small");
}

TEST(MemTableLimits, LargestMemtableFitsThirtyTwoBitOffsets) {
  const Options o = Checked(maxMemTableSize);
  // The batch share is 322122547, which makes 2469606194 together with the memtable. The nodes for
  // that batch must fit in what remains below 4294967296.
  EXPECT_LT(arenaSize(o), int64_t{1} << 32);
  // The memtable log is mapped at twice the memtable size.
  EXPECT_LE(2 * o.MemTableSize, int64_t{UINT32_MAX});
}

TEST(Options, SettersReturnChangedCopies) {
  const Options base = DefaultOptions("/a");
  const Options o =
      base.WithDir("/b").WithValueDir("/c").WithNumCompactors(2).WithEncryptionKey(std::vector<uint8_t>(16, 1));
  EXPECT_EQ(o.Dir, "/b");
  EXPECT_EQ(o.ValueDir, "/c");
  EXPECT_EQ(o.NumCompactors, 2);
  EXPECT_EQ(o.EncryptionKey.size(), 16u);
  // The base record must be untouched by the whole chain above.
  EXPECT_EQ(base.Dir, "/a");
  EXPECT_EQ(base.NumCompactors, 4);
  EXPECT_TRUE(base.EncryptionKey.empty());
  EXPECT_EQ(base.WithLogger(nullptr).Logger, nullptr);
  // WithLoggingLevel installs a new logger even when the record had none.
  EXPECT_NE(base.WithLogger(nullptr).WithLoggingLevel(WARNING).Logger, nullptr);
}

// Records what reaches it.
class Recorder final : public Logger {
 public:
  // Formats at once, because format_args only refers to the caller's arguments, which may be gone
  // after the call. The letter in front shows which method was reached.
  void Debugf(std::string_view f, fmt::format_args a) override { lines.push_back("D " + fmt::vformat(f, a)); }
  void Errorf(std::string_view f, fmt::format_args a) override { lines.push_back("E " + fmt::vformat(f, a)); }
  void Infof(std::string_view f, fmt::format_args a) override { lines.push_back("I " + fmt::vformat(f, a)); }
  void Warningf(std::string_view f, fmt::format_args a) override { lines.push_back("W " + fmt::vformat(f, a)); }
  std::vector<std::string> lines;
};

TEST(Options, LogOperationsForwardToTheLogger) {
  auto rec = std::make_shared<Recorder>();
  // The record shares ownership of rec, so the test can read the lines through its own pointer.
  Options o = DefaultOptions("/d").WithLogger(rec);
  o.Infof("Set nextTxnTs to {}", 42);
  o.Errorf("Received err: {}. Cleaning up...", "boom");
  o.Warningf("plain");
  o.Debugf("{} and {}", 1, "two");
  EXPECT_EQ(rec->lines, (std::vector<std::string>{"I Set nextTxnTs to 42", "E Received err: boom. Cleaning up...",
                                                  "W plain", "D 1 and two"}));
  // No logger: silent.
  Options silent = o.WithLogger(nullptr);
  // The count stays at four below, and the call must not dereference the null logger.
  silent.Infof("nothing {}", 1);
  EXPECT_EQ(rec->lines.size(), 4u);
}

TEST(Options, TextNeverShowsTheEncryptionKey) {
  // Sixteen printable bytes, so a leak as plain text could be found by a simple search.
  const std::vector<uint8_t> key = {'S', 'E', 'C', 'R', 'E', 'T', '-', 'K', 'E', 'Y', '-', '0', '1', '2', '3', '4'};
  const std::string text = fmt::format("{}", DefaultOptions("/d").WithEncryptionKey(key));
  EXPECT_NE(text.find("EncryptionKey:[redacted, 16 bytes]"), std::string::npos) << text;
  EXPECT_NE(text.find("Dir:/d"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  // The hex codes of the first five key bytes, S E C R E.
  EXPECT_EQ(text.find("5345435245"), std::string::npos);  // nor as hex
  // The first two key bytes in decimal, as fmt would print a list of numbers.
  EXPECT_EQ(text.find("83, 69"), std::string::npos);      // nor as numbers
}

}  // namespace
}  // namespace kiv::qebdb
