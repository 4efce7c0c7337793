// Point lookups through the levels below the memtables: a store in memory
// with 4 overlapping level-0 tables and 32 level-1 tables of 2,000 keys
// each (16-byte user keys, 100-byte values). Measured: a key found in level
// 1 (every level-0 table consulted, most ruled out by its bloom filter, one
// binary search in level 1), a key found in the newest level-0 table at its
// exact version (no deeper level read), and an absent key.
//
// Compaction: one level-1 table of 40,000 keys merged over level-2 tables
// holding older versions of the same keys (1 table: one split; 10 tables:
// 4 splits merged in parallel), in memory, so that the merge and the table
// building are measured rather than the disk.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qebdb/levels.h"
#include "qebdb/table/builder.h"
#include "qebdb/table/table.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;

constexpr int kKeysPerTable = 2000;
constexpr int kLevel1Tables = 32;

std::vector<uint8_t> Key(int table, int i, uint64_t version) {
  char user[17];
  std::snprintf(user, sizeof(user), "t%03dk%011d", table, i);
  return y::KeyWithTs({reinterpret_cast<const uint8_t*>(user), 16}, version);
}

table::TablePtr Table(uint64_t id, int table, int step, uint64_t version) {
  table::Options o;
  o.BlockSize = 4096;
  o.TableSize = 64 << 20;
  o.BloomFalsePositive = 0.01;
  auto b = table::NewTableBuilder(o);
  const std::string value(100, 'v');
  for (int i = 0; i < kKeysPerTable; i += step) {
    b->Add(Key(table, i, version),
           y::ValueStruct{.Value = {reinterpret_cast<const uint8_t*>(value.data()), value.size()}}, 0);
  }
  auto t = table::OpenInMemoryTable(b->Finish(), id, o);
  b->Close();
  return *t;
}

struct Tree {
  std::atomic<int32_t> closed{0};
  std::unique_ptr<levelsController> lc;

  Tree() {
    levelsHost h;
    h.opt = DefaultOptions("").WithInMemory(true).WithMetricsEnabled(false);
    h.opt.Dir = h.opt.ValueDir = "";
    h.isClosed = &closed;
    lc = std::move(*levelsController::newLevelsController(h, createManifest()));
    std::vector<table::TablePtr> deep;
    for (int t = 0; t < kLevel1Tables; ++t) deep.push_back(Table(static_cast<uint64_t>(t + 1), t, 1, 1));
    (void)lc->level(1).replaceTables({}, deep);
    for (auto& t : deep) (void)t->DecrRef();
    // Level 0: every 10th key of a few level-1 tables, at newer versions.
    for (int t = 0; t < 4; ++t) {
      auto l0 = Table(static_cast<uint64_t>(100 + t), t * 8, 10, 2);
      (void)lc->addLevel0Table(l0);
      (void)l0->DecrRef();
    }
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_LevelsGetLevel1(benchmark::State& state) {
  Tree& t = tree();
  int n = 0;
  for (auto _ : state) {
    const int table = 1 + (n % (kLevel1Tables - 1));
    auto v = t.lc->get(Key(table, (n * 7919 + 1) % kKeysPerTable, 5), {}, 0);
    benchmark::DoNotOptimize(v);
    ++n;
  }
}
BENCHMARK(BM_LevelsGetLevel1);

void BM_LevelsGetLevel0Exact(benchmark::State& state) {
  Tree& t = tree();
  int n = 0;
  for (auto _ : state) {
    auto v = t.lc->get(Key(24, (n * 10) % kKeysPerTable, 2), {}, 0);
    benchmark::DoNotOptimize(v);
    ++n;
  }
}
BENCHMARK(BM_LevelsGetLevel0Exact);

void BM_LevelsGetAbsent(benchmark::State& state) {
  Tree& t = tree();
  int n = 0;
  for (auto _ : state) {
    auto v = t.lc->get(Key(500 + n % 100, n % kKeysPerTable, 5), {}, 0);
    benchmark::DoNotOptimize(v);
    ++n;
  }
}
BENCHMARK(BM_LevelsGetAbsent);

std::unique_ptr<levelsController> CompactionTree(std::atomic<int32_t>& closed, int botTables, int keys) {
  levelsHost h;
  h.opt = DefaultOptions("").WithInMemory(true).WithMetricsEnabled(false);
  h.opt.Dir = h.opt.ValueDir = "";
  h.isClosed = &closed;
  h.discardAtOrBelow = [] { return uint64_t{10}; };
  auto lc = std::move(*levelsController::newLevelsController(h, createManifest()));
  table::Options o;
  o.BlockSize = 4096;
  o.TableSize = 64 << 20;
  o.BloomFalsePositive = 0.01;
  const std::string value(100, 'v');
  const y::ValueStruct vs{.Value = {reinterpret_cast<const uint8_t*>(value.data()), value.size()}};
  auto build = [&](uint64_t id, int from, int to, uint64_t version) {
    auto b = table::NewTableBuilder(o);
    for (int i = from; i < to; ++i) b->Add(Key(0, i, version), vs, 0);
    auto t = *table::OpenInMemoryTable(b->Finish(), id, o);
    b->Close();
    return t;
  };
  std::vector<table::TablePtr> top{build(1, 0, keys, 2)}, bot;
  for (int t = 0; t < botTables; ++t) {
    bot.push_back(build(static_cast<uint64_t>(10 + t), keys * t / botTables, keys * (t + 1) / botTables, 1));
  }
  (void)lc->level(1).replaceTables({}, top);
  (void)lc->level(2).replaceTables({}, bot);
  for (auto& t : top) (void)t->DecrRef();
  for (auto& t : bot) (void)t->DecrRef();
  return lc;
}

void BM_CompactLevel1(benchmark::State& state) {
  constexpr int kKeys = 40000;
  std::atomic<int32_t> closed{0};
  for (auto _ : state) {
    state.PauseTiming();
    auto lc = CompactionTree(closed, static_cast<int>(state.range(0)), kKeys);
    state.ResumeTiming();
    auto r = lc->doCompact(1, compactionPriority{.level = 1, .score = 0, .adjusted = 0, .dropPrefixes = {}, .t = {}});
    if (!r) state.SkipWithError("compaction failed");
    state.PauseTiming();
    lc.reset();
    state.ResumeTiming();
  }
  // Entries read: the new version of each key and the old one it replaces.
  state.SetItemsProcessed(state.iterations() * 2 * kKeys);
}
BENCHMARK(BM_CompactLevel1)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
