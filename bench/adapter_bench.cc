// The database adapter's overhead: Put and Get of 16-byte keys and 100-byte
// values through the adapter against the same calls on the store directly,
// both with the adapter's tuned options (every write synced).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench_dir.h"
#include "database/qebdb/config.h"
#include "database/qebdb/database.h"
#include "qebdb/db.h"
#include "qebdb/txn.h"

namespace {

namespace store = kiv::qebdb;
namespace adapter = kiv::database::qebdb;

// Times four loops over one set of 10,000 keys: writes and reads through the adapter, then the
// same through store transactions. The write loops start from an empty directory, while the read
// loops fill the store before timing begins. Within a benchmark the BenchDir is declared before
// the database, so the database is destroyed first and its files are still there while it closes.
constexpr int kKeys = 10000;

std::span<const uint8_t> B(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string Key(int i) { return fmt::format("key-{:012d}", i); }
const std::string kValue(100, 'v');

std::unique_ptr<adapter::Database> OpenAdapter(const std::string& dir) {
  return std::move(adapter::New(dir, std::nullopt, "bench", nullptr).value());
}

std::unique_ptr<store::DB> OpenStore(const std::string& dir) {
  store::Options o = store::DefaultOptions(dir);
  o.Logger = nullptr;
  // Runs last, so the adapter's tuning has the final say over the defaults; without it the two
  // sides would run under different settings.
  adapter::setTunedOptions(o);
  return std::move(store::Open(o).value());
}

void BM_AdapterPut(benchmark::State& state) {
  BenchDir d("kiv-adapter-bench");
  auto db = OpenAdapter(d.path);
  int i = 0;
  for (auto _ : state) {
    if (!db->Put(B(Key(i++ % kKeys)), B(kValue))) state.SkipWithError("put");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StorePut(benchmark::State& state) {
  BenchDir d("kiv-adapter-bench");
  auto db = OpenStore(d.path);
  int i = 0;
  for (auto _ : state) {
    // Named outside the lambda so that the key's bytes stay valid until Update returns, not just
    // until the callback does.
    const std::string k = Key(i++ % kKeys);
    if (!db->Update([&](store::Txn& t) { return t.Set(B(k), B(kValue)); })) state.SkipWithError("put");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AdapterGet(benchmark::State& state) {
  BenchDir d("kiv-adapter-bench");
  auto db = OpenAdapter(d.path);
  auto b = db->NewBatch();
  for (int i = 0; i < kKeys; ++i) (void)b->Put(B(Key(i)), B(kValue));
  (void)b->Write();
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto v = db->Get(B(Key(static_cast<int>(rng() % kKeys))));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StoreGet(benchmark::State& state) {
  BenchDir d("kiv-adapter-bench");
  auto db = OpenStore(d.path);
  (void)db->Update([&](store::Txn& t) -> kiv::Result<void> {
    for (int i = 0; i < kKeys; ++i) {
      if (auto r = t.Set(B(Key(i)), B(kValue)); !r) return r;
    }
    return {};
  });
  // The same seed as in BM_AdapterGet, so both read loops ask for the same sequence of keys.
  std::mt19937 rng(1);
  for (auto _ : state) {
    const std::string k = Key(static_cast<int>(rng() % kKeys));
    std::vector<uint8_t> out;
    auto r = db->View([&](store::Txn& t) -> kiv::Result<void> {
      auto item = t.Get(B(k));
      if (!item) return kiv::Fail(item.error());
      auto v = item->ValueCopy();
      if (!v) return kiv::Fail(v.error());
      // Moved to a variable outside the callback, so the copied value outlives the transaction.
      out = std::move(*v);
      return {};
    });
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall time, because a synced write spends much of its time waiting for the disk, which CPU time
// would leave out.
BENCHMARK(BM_AdapterPut)->UseRealTime();
BENCHMARK(BM_StorePut)->UseRealTime();
BENCHMARK(BM_AdapterGet);
BENCHMARK(BM_StoreGet);

}  // namespace
