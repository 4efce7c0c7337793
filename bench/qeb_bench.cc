// QEB writing and reading: ns/op and heap allocations per op.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "qeb/builder.h"
#include "qeb/message.h"
#include "utxo/wire/writers.h"

namespace {

// Measures building and reading one record layout while a replaced operator new counts into
// allocs. Each benchmark prepares its input, takes a reading, loops, and hands the reading to
// ReportAllocs. BM_ParseAndRead reads what NewTransferOutput wrote, at the offsets BM_BuildFinish
// also uses: 64-bit fields at 0 and 8, a 32-bit field at 16 and the address list at 20.
std::atomic<uint64_t> allocs{0};

}  // namespace

__attribute__((noinline)) void* operator new(size_t n) {
  allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

void ReportAllocs(benchmark::State& state, uint64_t before) {
  // The difference is divided by the iteration count: 3,000 allocations over 1,000 iterations show
  // as 3.
  state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocs.load() - before),
                                                   benchmark::Counter::kAvgIterations);
}

// A TransferOutput-shaped message with `n` 20-byte addresses on a pooled builder.
void BM_BuildFinish(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> addr(20, 7);
  uint64_t before = allocs.load();
  for (auto _ : state) {
    auto b = kiv::qeb::GetBuilder();
    // The list is written before the object, because SetList needs the position and count that
    // Finish returns.
    auto l = b->StartList(20);
    for (size_t i = 0; i < n; ++i) l.AddBytes(addr);
    auto [pos, count] = l.Finish();
    // The 28 bytes are the fields up to offset 20 plus eight for the list entry.
    auto o = b->StartObject(28);
    o.SetUint64(0, 1000);
    o.SetUint64(8, 0);
    o.SetUint32(16, 1);
    o.SetList(20, pos, count);
    o.FinishAsRoot();
    benchmark::DoNotOptimize(b->Finish());
  }
  ReportAllocs(state, before);
}
BENCHMARK(BM_BuildFinish)->Arg(1)->Arg(16)->Arg(256);

// The record writer: pooled builder plus the one enveloped copy.
void BM_NewTransferOutput(benchmark::State& state) {
  kiv::utxo::wire::TransferOutputInput in{kiv::utxo::wire::TypeKind::TypeKindSecp256k1, 1000, 0, 1,
                                          std::vector<kiv::ids::ShortID>(static_cast<size_t>(state.range(0)))};
  uint64_t before = allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(kiv::utxo::wire::NewTransferOutput(in));
  ReportAllocs(state, before);
}
BENCHMARK(BM_NewTransferOutput)->Arg(1)->Arg(16);

void BM_ParseAndRead(benchmark::State& state) {
  auto rec = *kiv::utxo::wire::NewTransferOutput(
      {kiv::utxo::wire::TypeKind::TypeKindSecp256k1, 1000, 5, 1,
       std::vector<kiv::ids::ShortID>(static_cast<size_t>(state.range(0)))});
  // Reading starts two bytes into the record. msg is only a view, so rec has to outlive the loop.
  std::span<const uint8_t> msg = std::span<const uint8_t>(rec).subspan(2);
  uint64_t before = allocs.load();
  for (auto _ : state) {
    auto m = kiv::qeb::Parse(msg);
    auto root = m->Root();
    uint64_t sum = root.Uint64(0) + root.Uint64(8) + root.Uint32(16);
    auto list = root.ListStride(20, 20);
    // One byte of each address goes into sum, which DoNotOptimize keeps alive, so the element
    // reads can't be dropped.
    for (uint64_t i = 0; i < list.length(); ++i) sum += list.Element(i, 20)[0];
    benchmark::DoNotOptimize(sum);
  }
  ReportAllocs(state, before);
}
BENCHMARK(BM_ParseAndRead)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
