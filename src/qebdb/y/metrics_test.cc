/*
 * These tests drive the metric calls and judge them by the text the registry publishes, which
 * Snapshot gathers into a map. The registry is process-wide and nothing resets it, so values added
 * by one test are still there in the next. The start-up test expects zeros and empty maps, and
 * therefore has to run before the tests that add or set. The exact totals further down likewise
 * need keys no earlier test in the process has touched.
 */
#include "qebdb/y/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qebdb/y/published.h"

namespace kiv::qebdb::y {
namespace {

// Copies the published texts out by name, so two snapshots can be compared with == and later
// updates do not alter one already taken.
std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> m;
  EachPublished([&](const std::string& name, const std::string& text) { m[name] = text; });
  return m;
}

TEST(Metrics, TheNineteenNamesArePublishedAtStartUp) {
  const auto vars = Snapshot();
  const char* counters[] = {"vedada_read_num_vlog",         "vedada_read_bytes_vlog",
                            "vedada_write_num_vlog",        "vedada_write_bytes_vlog",
                            "vedada_read_bytes_lsm",        "vedada_write_bytes_l0",
                            "vedada_get_num_memtable",      "vedada_get_num_user",
                            "vedada_put_num_user",          "vedada_write_bytes_user",
                            "vedada_get_with_result_num_user", "vedada_iterator_num_user",
                            "vedada_compaction_current_num_lsm"};
  const char* maps[] = {"vedada_write_bytes_compaction", "vedada_get_num_lsm",
                        "vedada_hit_num_lsm_bloom_filter", "vedada_size_bytes_lsm",
                        "vedada_size_bytes_vlog", "vedada_write_pending_num_memtable"};
  for (const char* c : counters) {
    ASSERT_TRUE(vars.contains(c)) << c;
    EXPECT_EQ(vars.at(c), "0") << c;
  }
  for (const char* m : maps) {
    ASSERT_TRUE(vars.contains(m)) << m;
    EXPECT_EQ(vars.at(m), "{}") << m;
  }
  // Counts by prefix, so values published under other names do not matter; 13 counters and 6 maps
  // make 19. This catches an additional name that the two loops above would miss.
  size_t store = 0;
  for (const auto& [name, text] : vars) store += name.starts_with("vedada_");
  EXPECT_EQ(store, 19u);
}

TEST(Metrics, DisabledChangesNothing) {
  const auto before = Snapshot();
  NumReadsVlogAdd(false, 5);
  NumCompactionTablesAdd(false, 1);
  NumLSMGetsAdd(false, "l0", 1);
  LSMSizeSet(false, "/db", 10);
  PendingWritesSet(false, "/db", 3);
  // Comparing the whole snapshot also catches a disabled call that changes no number but creates a
  // key, since "{}" would become {"l0": 0}.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(LSMSizeGet(false, "/db"), std::nullopt);
}

TEST(Metrics, CountersAndMaps) {
  NumPutsAdd(true, 3);
  NumPutsAdd(true, 4);
  NumCompactionTablesAdd(true, 5);
  // A negative delta takes the 5 back, the way a gauge of running work returns to 0.
  NumCompactionTablesAdd(true, -5);
  NumLSMBloomHitsAdd(true, "DoesNotHave_ALL", 2);
  NumLSMBloomHitsAdd(true, "l1", 1);
  NumLSMBloomHitsAdd(true, "DoesNotHave_ALL", 1);
  VlogSizeSet(true, "/v", 100);
  // Set replaces where Add sums: the result is 40, not 140.
  VlogSizeSet(true, "/v", 40);
  const auto vars = Snapshot();
  EXPECT_EQ(vars.at("vedada_put_num_user"), "7");
  EXPECT_EQ(vars.at("vedada_compaction_current_num_lsm"), "0");
  // The text is compared whole, which works because keys come in byte order: "D" sorts before "l"
  // whatever the order of the calls.
  EXPECT_EQ(vars.at("vedada_hit_num_lsm_bloom_filter"), "{\"DoesNotHave_ALL\": 3, \"l1\": 1}");
  EXPECT_EQ(VlogSizeGet(true, "/v"), 40);
  EXPECT_EQ(VlogSizeGet(true, "/other"), std::nullopt);
  // The same key in the other size map stays unset, so the two maps share no keys.
  EXPECT_EQ(LSMSizeGet(true, "/v"), std::nullopt);
}

// A slot resolved once is the key's integer for good: adding and setting
// through it or through the map's calls change the same published value.
TEST(Metrics, SlotsAreTheKeysIntegers) {
  // The slot and the by-name call mix on purpose: 2 + 3 + 1 gives 6 below, and for the pending
  // value the last Set, 9, wins over 7 and 4.
  const MetricSlot gets = NumLSMGetsSlot(true, "l5");
  gets.Add(2);
  NumLSMGetsAdd(true, "l5", 3);
  gets.Add(1);
  const MetricSlot pending = PendingWritesSlot(true, "/slot");
  pending.Set(7);
  PendingWritesSet(true, "/slot", 4);
  pending.Set(9);
  NumLSMGetsSlot(false, "l6").Add(5);  // disabled: nothing
  const auto vars = Snapshot();
  EXPECT_NE(vars.at("vedada_get_num_lsm").find("\"l5\": 6"), std::string::npos) << vars.at("vedada_get_num_lsm");
  // A slot resolved while disabled must not create its key either.
  EXPECT_EQ(vars.at("vedada_get_num_lsm").find("l6"), std::string::npos);
  EXPECT_NE(vars.at("vedada_write_pending_num_memtable").find("\"/slot\": 9"), std::string::npos);
}

TEST(PublishedDeathTest, AnotherKindUnderOneNameStops) {
  // The threadsafe style runs the death test in a freshly started copy of the test program, so
  // threads already running here cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(&PublishInt("vedada_put_num_user"), &PublishInt("vedada_put_num_user"));
  EXPECT_DEATH(PublishMap("vedada_put_num_user"), "another kind");
}

}  // namespace
}  // namespace kiv::qebdb::y
