/*
 * Checks the tuned options, then how a JSON configuration changes them, then which configurations
 * are refused. Tuned supplies the base that the first two parts build on, and the rule table runs
 * each JSON text through decodeConfig and applyConfig in the order they are meant to be used. The
 * refusal tests stop at decodeConfig, since a failed decoding leaves nothing to apply. The work is
 * done on option records in memory, and no store is opened.
 */
#include "database/qebdb/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kiv::database::qebdb {
namespace {

namespace store = ::kiv::qebdb;

// Defaults come first because setTunedOptions overwrites only some of the fields.
store::Options Tuned() {
  store::Options o = store::DefaultOptions("/tmp/x");
  setTunedOptions(o);
  return o;
}

// The expected sizes are written out as plain numbers, so a wrong shift in setTunedOptions shows
// up: 64 << 20 must come to 67108864.
TEST(ConfigTest, TunedOptions) {
  const store::Options o = Tuned();
  EXPECT_TRUE(o.SyncWrites);
  EXPECT_EQ(o.NumCompactors, 4);
  EXPECT_EQ(o.NumLevelZeroTables, 10);
  EXPECT_EQ(o.NumMemtables, 5);
  EXPECT_EQ(o.NumLevelZeroTablesStall, 15);
  EXPECT_EQ(o.ValueLogFileSize, 1073741824);
  EXPECT_EQ(o.ValueLogMaxEntries, 1000000u);
  EXPECT_EQ(o.BlockCacheSize, 268435456);
  EXPECT_EQ(o.IndexCacheSize, 104857600);
  EXPECT_EQ(o.BloomFalsePositive, 0.01);
  EXPECT_EQ(o.BlockSize, 4096);
  EXPECT_FALSE(o.DetectConflicts);
  EXPECT_EQ(o.MemTableSize, 67108864);
  EXPECT_EQ(o.BaseTableSize, 67108864);
  EXPECT_EQ(o.BaseLevelSize, 268435456);
  EXPECT_EQ(o.LevelSizeMultiplier, 10);
  EXPECT_EQ(o.TableSizeMultiplier, 2);
  EXPECT_EQ(o.MaxLevels, 7);
  EXPECT_EQ(o.ValueThreshold, 256);
  EXPECT_EQ(o.NumVersionsToKeep, 1);
  EXPECT_TRUE(o.CompactL0OnClose);
  EXPECT_EQ(o.Compression, 1u);
  EXPECT_EQ(o.ZSTDCompressionLevel, 1);
  // The check gets a copy because it needs a record it may change, and o is const.
  store::Options checked = o;
  EXPECT_TRUE(store::checkAndSetOptions(checked));
}

// One row of the rule table: `json` is decoded and applied over fresh tuned options, and `check`
// looks at the result. A row that expects no change therefore compares with the tuned value, such
// as 256 for the value threshold.
struct RuleCase {
  const char* name;
  std::string json;
  std::function<void(const store::Options&)> check;
};

TEST(ConfigTest, RuleTable) {
  const RuleCase cases[] = {
      {"sync false never turns it off", R"({"syncWrites": false})", [](auto& o) { EXPECT_TRUE(o.SyncWrites); }},
      {"sync true", R"({"syncWrites": true})", [](auto& o) { EXPECT_TRUE(o.SyncWrites); }},
      {"compression in capitals left", R"({"compression": "ZSTD"})", [](auto& o) { EXPECT_EQ(o.Compression, 1u); }},
      {"compression zstd", R"({"compression": "zstd"})", [](auto& o) { EXPECT_EQ(o.Compression, 2u); }},
      {"compression none", R"({"compression": "none"})", [](auto& o) { EXPECT_EQ(o.Compression, 0u); }},
      {"compression other", R"({"compression": "lz4"})", [](auto& o) { EXPECT_EQ(o.Compression, 1u); }},
      {"value threshold 0 left", R"({"valueThreshold": 0})", [](auto& o) { EXPECT_EQ(o.ValueThreshold, 256); }},
      {"value threshold negative left", R"({"valueThreshold": -5})",
       [](auto& o) { EXPECT_EQ(o.ValueThreshold, 256); }},
      {"value threshold taken", R"({"valueThreshold": 1024})", [](auto& o) { EXPECT_EQ(o.ValueThreshold, 1024); }},
      {"keys without regard to case", R"({"NUMCOMPACTORS": 2, "MemTableSize": 1048576})",
       [](auto& o) {
         // Both keys differ in case from the documented spelling, and each must still reach its
         // own field.
         EXPECT_EQ(o.NumCompactors, 2);
         EXPECT_EQ(o.MemTableSize, 1048576);
       }},
      {"folded long s", "{\"\xC5\xBFyncWrites\": true, \"numMemtables\": 3}",
       [](auto& o) { EXPECT_EQ(o.NumMemtables, 3); }},
      {"last duplicate wins", R"({"numMemtables": 3, "nummemtables": 7})",
       [](auto& o) { EXPECT_EQ(o.NumMemtables, 7); }},
      {"unknown keys skipped", R"({"other": {"x": [1, 2]}, "blockCacheSize": 1024})",
       [](auto& o) { EXPECT_EQ(o.BlockCacheSize, 1024); }},
      {"null leaves a field", R"({"numCompactors": null})", [](auto& o) { EXPECT_EQ(o.NumCompactors, 4); }},
      {"every field",
       R"({"syncWrites":true,"numCompactors":1,"numMemtables":2,"memTableSize":3000000,
           "valueLogFileSize":4000000,"valueLogMaxEntries":5,"blockCacheSize":6,"indexCacheSize":7,
           "bloomFalsePositive":0.5,"valueThreshold":8,"compression":"zstd","zstdCompressionLevel":9})",
       [](auto& o) {
         // Each number differs from the tuned one, so a field that was never applied would be
         // noticed. SyncWrites is left out because it is already true before the configuration is
         // applied.
         EXPECT_EQ(o.NumCompactors, 1);
         EXPECT_EQ(o.NumMemtables, 2);
         EXPECT_EQ(o.MemTableSize, 3000000);
         EXPECT_EQ(o.ValueLogFileSize, 4000000);
         EXPECT_EQ(o.ValueLogMaxEntries, 5u);
         EXPECT_EQ(o.BlockCacheSize, 6);
         EXPECT_EQ(o.IndexCacheSize, 7);
         EXPECT_EQ(o.BloomFalsePositive, 0.5);
         EXPECT_EQ(o.ValueThreshold, 8);
         EXPECT_EQ(o.Compression, 2u);
         EXPECT_EQ(o.ZSTDCompressionLevel, 9);
       }},
      {"zeros change nothing",
       R"({"numCompactors":0,"valueLogMaxEntries":0,"bloomFalsePositive":0.0,"zstdCompressionLevel":0})",
       [](auto& o) {
         // The zeros decode without error; it is applyConfig that passes over them, so the tuned
         // numbers remain.
         EXPECT_EQ(o.NumCompactors, 4);
         EXPECT_EQ(o.ValueLogMaxEntries, 1000000u);
         EXPECT_EQ(o.BloomFalsePositive, 0.01);
         EXPECT_EQ(o.ZSTDCompressionLevel, 1);
       }},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = decodeConfig(c.json);
    // Must stop the test here, because cfg is dereferenced below.
    ASSERT_TRUE(cfg) << cfg.error().message();
    // Made anew for each case, so that no case sees what an earlier one changed.
    store::Options o = Tuned();
    applyConfig(*cfg, o);
    c.check(o);
  }
}

// A valid member beside a bad one does not save the configuration. The integer cases include 1e3,
// refused for its exponent although it is whole, and numbers one past the top of their type:
// 4294967296 for 32 unsigned bits and 9223372036854775808 for 64 signed ones. Others have the
// wrong kind of value at the top level or are not a complete JSON document, such as the unclosed
// object, the text after an object and the blank input.
TEST(ConfigTest, WrongTypeRejectsTheWholeConfiguration) {
  const char* cases[] = {
      R"({"memTableSize": 1048576, "numCompactors": "4"})",
      R"({"numCompactors": 4, "syncWrites": 1})",
      R"({"numCompactors": 1.5})",
      R"({"numCompactors": 1e3})",
      R"({"valueLogMaxEntries": -1})",
      R"({"valueLogMaxEntries": 4294967296})",
      R"({"memTableSize": 9223372036854775808})",
      R"({"bloomFalsePositive": "0.1"})",
      R"({"bloomFalsePositive": 1e400})",
      R"({"compression": 2})",
      R"({"compression": ["zstd"]})",
      R"([{"numCompactors": 4}])",
      R"("numCompactors")",
      R"({"numCompactors": 4)",
      R"({"numCompactors": 4} x)",
      "   ",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(decodeConfig(json));
  }
  // At the edges of their types, numbers still decode.
  auto edge = decodeConfig(R"({"valueLogMaxEntries": 4294967295, "memTableSize": -9223372036854775808})");
  // Only the decoding is tested: applyConfig would ignore the negative table size, but it is a
  // valid 64-bit number and so no type error.
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->ValueLogMaxEntries, 4294967295u);
  // A bare null is accepted, although other documents that are not objects are refused.
  EXPECT_TRUE(decodeConfig("null"));
}

}  // namespace
}  // namespace kiv::database::qebdb
