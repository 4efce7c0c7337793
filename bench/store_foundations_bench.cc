// The embedded store's foundations side by side: CRC-32C through the
// SSE4.2 instruction and through the table, xxHash64, and skiplist Put and
// Get at 1, 4 and 8 threads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crc32c/crc32c.h"
#include "qebdb/skl/skiplist.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;

// Measures checksums over a fixed byte pattern and skiplist calls over generated keys. The
// checksum cases build their input before timing and report bytes per second. The skiplist cases
// share global lists and keys between threads: thread 0 prepares them before the timed loop, whose
// start and end are barriers in Google Benchmark, so the others see them ready. Put gets a new
// list for each run, while Get fills one list and keeps it for later runs.
std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> b(n);
  // Gives 7, 138, 13 and so on; as 131 is odd, 256 bytes pass before the pattern repeats.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

void BM_CRC32C_Hardware(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::crc32c::Update(0, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  // Without the instruction this case measures the table as well, and the label says so.
  state.SetLabel(kiv::crc32c::Hardware() ? "sse4.2" : "no sse4.2: table");
}
BENCHMARK(BM_CRC32C_Hardware)->Arg(4 << 10)->Arg(1 << 20);

void BM_CRC32C_Table(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::crc32c::UpdateTable(0, y::CastagnoliCrcTable, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32C_Table)->Arg(4 << 10)->Arg(1 << 20);

void BM_XXHash64(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(y::CalculateChecksum(data, pb::Checksum_XXHash64));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_XXHash64)->Arg(4 << 10)->Arg(1 << 20);

// Internal keys of 24-byte user keys spread over the key space, and a
// 32-byte value: a typical small entry.
std::vector<uint8_t> KeyFor(uint64_t i) {
  // Multiplying by an odd constant modulo 2^64 maps distinct i to distinct h, so the keys scatter
  // without colliding.
  const uint64_t h = i * 0x9E3779B97F4A7C15ull;
  // 16 hex digits, a dash, 7 decimal digits and the terminating NUL, which is left out of the key.
  // The remainder below keeps the number to 7 digits.
  char user[25];
  std::snprintf(user, sizeof(user), "%016llx-%07llu", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(i % 10000000));
  return y::KeyWithTs(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(user), 24), 1);
}

// Lives at namespace scope because the ValueStruct only holds a span into it.
const std::string kValue(32, 'v');
y::ValueStruct Value() {
  return y::ValueStruct{.Value = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kValue.data()), kValue.size())};
}

// Every thread count inserts the same 1.6 million entries into a fresh
// skiplist, so the rates compare like with like.
constexpr int64_t kInserts = 1'600'000;
skl::Skiplist* putList = nullptr;
std::vector<std::vector<uint8_t>> putKeys;

void BM_SkiplistPut(benchmark::State& state) {
  const int threads = state.threads();
  if (state.thread_index() == 0) {
    if (putKeys.empty()) {
      for (int64_t i = 0; i < kInserts; ++i) putKeys.push_back(KeyFor(static_cast<uint64_t>(i)));
    }
    // Room for each entry to take the largest node plus 80 bytes, with 1 MiB to spare.
    putList = skl::NewSkiplist(static_cast<uint64_t>(kInserts) * (skl::MaxNodeSize + 80) + (1 << 20));
  }
  const y::ValueStruct v = Value();
  // Threads take interleaved keys: of 4, thread 1 inserts 1, 5, 9 and so on, so no key is put
  // twice.
  int64_t i = state.thread_index();
  for (auto _ : state) {
    putList->Put(putKeys[static_cast<size_t>(i)], v);
    i += threads;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Runs after the closing barrier, when no thread is still inserting.
    putList->DecrRef();
    putList = nullptr;
  }
}
BENCHMARK(BM_SkiplistPut)->Threads(1)->Iterations(kInserts)->UseRealTime();
// Iterations are per thread: 400,000 each, so thread 3 ends at index 3 + 4 * 399,999 = 1,599,999,
// the last key.
BENCHMARK(BM_SkiplistPut)->Threads(4)->Iterations(kInserts / 4)->UseRealTime();
BENCHMARK(BM_SkiplistPut)->Threads(8)->Iterations(kInserts / 8)->UseRealTime();

// Point lookups of present keys in a skiplist of one million entries.
constexpr int64_t kPresent = 1'000'000;
skl::Skiplist* getList = nullptr;
std::vector<std::vector<uint8_t>> getKeys;

void BM_SkiplistGet(benchmark::State& state) {
  // Only thread 0 evaluates the pointer test, so the others do not race with its assignment.
  if (state.thread_index() == 0 && getList == nullptr) {
    getList = skl::NewSkiplist(static_cast<uint64_t>(kPresent) * (skl::MaxNodeSize + 80) + (1 << 20));
    const y::ValueStruct v = Value();
    for (int64_t i = 0; i < kPresent; ++i) {
      getKeys.push_back(KeyFor(static_cast<uint64_t>(i) * 7919));
      getList->Put(getKeys.back(), v);
    }
  }
  uint64_t i = static_cast<uint64_t>(state.thread_index()) * 104729;
  for (auto _ : state) {
    benchmark::DoNotOptimize(getList->Get(getKeys[i % kPresent]));
    // Modulo the million keys this steps by 485,863, which shares no factor with 1,000,000, so a
    // thread visits every key before repeating one.
    i += 15485863;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkiplistGet)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
