// The store's logs on the write and read paths: one memtable put (log
// record and skiplist), a batch of large values appended to the value log,
// and one value read back from it. Files live in the temporary directory;
// nothing is synced.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "qebdb/memtable.h"
#include "qebdb/options.h"
#include "qebdb/request.h"
#include "qebdb/value_log.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;

Options BenchOptions(const std::string& dir) {
  Options o = DefaultOptions(dir);
  o.Logger = nullptr;
  o.MetricsEnabled = false;
  // Both sizes are in bytes: 64 << 20 is 64 MiB for a memtable, 256 << 20 is 256 MiB for a value
  // log file.
  o.MemTableSize = 64 << 20;
  o.ValueLogFileSize = 256 << 20;
  o.ValueThreshold = 1024;
  (void)checkAndSetOptions(o);
  return o;
}

std::vector<uint8_t> Key(uint64_t n) {
  const std::string user = "key-" + std::to_string(n);
  // Key n is stored at version n + 1, so versions start at 1: Key(0) is "key-0" at version 1.
  return y::KeyWithTs({reinterpret_cast<const uint8_t*>(user.data()), user.size()}, n + 1);
}

void BM_MemTablePut(benchmark::State& state) {
  const std::vector<uint8_t> value(static_cast<size_t>(state.range(0)), 'v');
  BenchDir dir("kiv-logs-bench");
  const Options opt = BenchOptions(dir.path);
  uint32_t fid = 1;
  memTablePtr mt;
  uint64_t n = 0;
  for (auto _ : state) {
    // A full memtable is replaced with the clock paused, so only puts are timed. The old one's
    // reference is dropped before the next is created, since both use the same fid.
    if (!mt || mt->isFull()) {
      state.PauseTiming();
      if (mt) mt->DecrRef();
      mt = *newMemTable(opt, nullptr, fid);
      state.ResumeTiming();
    }
    // n keeps rising across memtables, so no key repeats. Building the key is part of the timed
    // put.
    if (!mt->Put(Key(n++), y::ValueStruct{.Value = value})) state.SkipWithError("put failed");
  }
  if (mt) mt->DecrRef();
  // Only value bytes count: 1,000 puts at Arg(512) are reported as 512,000 bytes, without keys or
  // record headers.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemTablePut)->Arg(16)->Arg(512);

void BM_ValueLogWrite(benchmark::State& state) {
  BenchDir dir("kiv-logs-bench");
  const Options opt = BenchOptions(dir.path);
  valueLog vl;
  vl.init(opt, nullptr, nullptr);
  if (!vl.open()) state.SkipWithError("open failed");
  const std::vector<uint8_t> value(static_cast<size_t>(state.range(0)), 'v');
  uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    request* r = getRequest();
    r->IncrRef();
    // One batch is 64 entries: 256 KiB of values at Arg(4096), 4 MiB at Arg(65536). Filling it is
    // not timed.
    for (int i = 0; i < 64; ++i) r->Entries.push_back(NewEntry(Key(n++), value));
    state.ResumeTiming();
    if (!vl.write(std::span<request* const>(&r, 1))) state.SkipWithError("write failed");
    state.PauseTiming();
    r->DecrRef();
    state.ResumeTiming();
  }
  (void)vl.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * state.range(0));
}
BENCHMARK(BM_ValueLogWrite)->Arg(4096)->Arg(65536);

void BM_ValueLogRead(benchmark::State& state) {
  BenchDir dir("kiv-logs-bench");
  const Options opt = BenchOptions(dir.path);
  valueLog vl;
  vl.init(opt, nullptr, nullptr);
  if (!vl.open()) state.SkipWithError("open failed");
  const std::vector<uint8_t> value(4096, 'v');
  // The request must outlive the loop, which takes each key from Entries and its location from
  // Ptrs at the same index. The write has to come first.
  request* r = getRequest();
  r->IncrRef();
  for (int i = 0; i < 1024; ++i) r->Entries.push_back(NewEntry(Key(static_cast<uint64_t>(i)), value));
  if (!vl.write(std::span<request* const>(&r, 1))) state.SkipWithError("write failed");
  size_t i = 0;
  for (auto _ : state) {
    const Entry& e = r->Entries[i];
    auto v = vl.Read(r->Ptrs[i], y::ParseKey(e.Key), y::ParseTs(e.Key));
    if (!v) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v->Value.data());
    // Reads go round in write order: after entry 1023 comes entry 0 again.
    i = (i + 1) % r->Entries.size();
  }
  r->DecrRef();
  (void)vl.Close();
}
BENCHMARK(BM_ValueLogRead);

}  // namespace
