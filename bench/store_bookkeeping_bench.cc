// The store's bookkeeping on the hot paths: the match-trie lookup done for
// every written entry while subscriptions exist, the value-size histogram
// fed after every value-log write, admitting and removing a compaction, and
// one durable MANIFEST append (bound by the disk's fsync).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qebdb/compaction_status.h"
#include "qebdb/manifest.h"
#include "qebdb/histogram.h"
#include "qebdb/trie/trie.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;

// Each benchmark builds its structure first and times only the loop over state, calling the
// store's internals directly with no database open. Key supplies the versioned keys for the trie
// and compaction cases, using n both as the number in the user key and as the timestamp. The
// random generators have fixed seeds, so runs see the same input.
std::vector<uint8_t> Key(uint64_t n, const char* prefix = "key-") {
  const std::string user = prefix + std::to_string(n);
  return y::KeyWithTs({reinterpret_cast<const uint8_t*>(user.data()), user.size()}, n);
}

void BM_TrieGet(benchmark::State& state) {
  trie::Trie t;
  std::mt19937 rng(1);
  for (int i = 0; i < state.range(0); ++i) {
    // At most 1000 distinct prefixes, so some repeat. Short ones cover many lookups: "key-12"
    // begins key-12, key-120 and key-12345.
    const std::string prefix = "key-" + std::to_string(rng() % 1000);
    (void)t.AddMatch(pb::Match{{prefix.begin(), prefix.end()}, i % 4 == 0 ? "1-2" : ""}, static_cast<uint64_t>(i));
  }
  uint64_t n = 0;
  // Building the key is inside the timed loop, so its cost is part of the result.
  for (auto _ : state) benchmark::DoNotOptimize(t.Get(Key(n++ % 100000)));
}
BENCHMARK(BM_TrieGet)->Arg(1)->Arg(100);

void BM_ThresholdHistogram(benchmark::State& state) {
  histogram h(thresholdBounds(1024, 1 << 20));
  std::mt19937 rng(2);
  std::vector<int64_t> sizes(64);
  // Sizes run from 0 to just under 2 MiB, so about half lie above the 1 << 20 given to
  // thresholdBounds.
  for (auto& s : sizes) s = static_cast<int64_t>(rng() % (2 << 20));
  for (auto _ : state) {
    for (int64_t s : sizes) h.Update(s);
    benchmark::DoNotOptimize(h.Percentile(0.9));
  }
  // An item is one Update; each round's single Percentile call is spread over 64 of them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}
BENCHMARK(BM_ThresholdHistogram);

struct level {
  int level;
};
struct table {
  uint64_t id;
  uint64_t ID() const { return id; }
};
struct def {
  const level* thisLevel;
  const level* nextLevel;
  std::vector<table> top, bot;
  keyRange thisRange, nextRange;
  int64_t thisSize;
};

void BM_CompactStatusAdmitAndDelete(benchmark::State& state) {
  compactStatus cs(7);
  const level l1{1}, l2{2};
  // Other compactions already in flight on both levels.
  for (uint64_t i = 0; i < 8; ++i) {
    // For i = 3 this is table 103 over table 203, with key-30 to key-31 on both levels.
    def other{&l1, &l2, {{100 + i}}, {{200 + i}}, keyRangeOf(Key(i * 10), Key(i * 10 + 1)),
              keyRangeOf(Key(i * 10), Key(i * 10 + 1)), 1};
    cs.compareAndAdd(thisAndNextLevelRLocked{}, other);
  }
  // The "other-" prefix keeps this range clear of the "key-" ranges registered above.
  const keyRange r = keyRangeOf(Key(500, "other-"), Key(600, "other-"));
  const def d{&l1, &l2, {{1}, {2}}, {{3}, {4}, {5}}, r, r, 1 << 20};
  for (auto _ : state) {
    if (!cs.compareAndAdd(thisAndNextLevelRLocked{}, d)) {
      state.SkipWithError("refused");
      break;
    }
    // Restores the state before the next round, which would otherwise meet its own ranges still
    // registered.
    cs.delete_(d);
  }
}
BENCHMARK(BM_CompactStatusAdmitAndDelete);

void BM_ManifestAppend(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / ("kiv_manifest_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Options opt;
  opt.Dir = dir;
  {
    auto o = openOrCreateManifestFile(opt);
    if (!o) {
      state.SkipWithError("open failed");
    } else {
      uint64_t id = 1;
      for (auto _ : state) {
        // A fresh id each time, so no table is created twice.
        const pb::ManifestChange c[] = {newCreateChange(id++, 0, 0, 1)};
        if (!o->mf->addChanges(c, opt)) state.SkipWithError("append failed");
      }
      (void)o->mf->close();
    }
  }
  std::filesystem::remove_all(dir);
}
// Waiting for the disk uses no CPU time, so only wall time shows the cost.
BENCHMARK(BM_ManifestAppend)->UseRealTime();

}  // namespace
