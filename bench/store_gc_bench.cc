// Value-log garbage collection: one collection of a sealed file of 20,000
// values of 1 KiB, of which a share (the argument, in percent) is still
// live and must be written again; the rest was written again at the same
// versions before, so the LSM tree reaches it no more. Bytes are the old
// file's. Nothing is synced by the write path; the collection syncs what
// it moved before it deletes the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "qebdb/db.h"
#include "qebdb/options.h"
#include "qebdb/value_log.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;

constexpr int numValues = 20000;
constexpr int perBatch = 1000;

Options BenchOptions(const std::string& dir) {
  Options o = DefaultOptions(dir);
  o.Logger = nullptr;
  o.MetricsEnabled = false;
  o.MemTableSize = 64 << 20;
  o.ValueLogFileSize = 256 << 20;
  o.ValueThreshold = 256;
  o.NumCompactors = 0;
  return o;
}

// Writes the values whose index passes keep, at version index + 1.
bool WriteValues(DB& db, char fill, bool (*keep)(int, int), int livePercent) {
  std::vector<Entry> batch;
  for (int i = 0; i < numValues; ++i) {
    if (!keep(i, livePercent)) continue;
    const std::string user = "key-" + std::to_string(i);
    Entry e;
    e.Key = y::KeyWithTs({reinterpret_cast<const uint8_t*>(user.data()), user.size()}, static_cast<uint64_t>(i) + 1);
    e.version = static_cast<uint64_t>(i) + 1;
    e.Value.assign(1024, static_cast<uint8_t>(fill));
    batch.push_back(std::move(e));
    if (batch.size() == perBatch) {
      if (!db.batchSet(std::move(batch))) return false;
      batch.clear();
    }
  }
  return batch.empty() || bool(db.batchSet(std::move(batch)));
}

bool All(int, int) { return true; }
bool Garbage(int i, int livePercent) { return i % 100 >= livePercent; }

void BM_ValueLogGC(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchDir dir("kiv-gc-bench");
    const Options opt = BenchOptions(dir.path);
    {
      auto db = Open(opt);
      if (!db || !WriteValues(**db, 'a', All, live) || !(*db)->Close()) {
        state.SkipWithError("setting up the first file failed");
        return;
      }
    }
    auto db = Open(opt);
    if (!db || !WriteValues(**db, 'b', Garbage, live)) {
      state.SkipWithError("setting up the garbage failed");
      return;
    }
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(vlogFilePath(dir.path, 1)));
    (*db)->vlog().discard()->Update(1, size);
    state.ResumeTiming();

    if (auto r = (*db)->RunValueLogGC(0.5); !r) {
      state.SkipWithError(std::string(r.error().message()).c_str());
      return;
    }

    state.PauseTiming();
    bytes += size;
    (void)(*db)->Close();
    db->reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ValueLogGC)->Arg(10)->Arg(50)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
