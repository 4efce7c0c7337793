// Logger costs: a disabled call must not allocate; an enabled line through
// the pooled path must not allocate once warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "log/log.h"
#include "log/logger.h"

namespace {

// Counts heap allocations around logger calls by replacing the global operator new, which adds one
// to gAllocs per request. Both benchmarks install a logger that ends in Discard, read the counter,
// run their loop and report the difference per iteration as allocs/op. The setup has to come
// before that first reading, or its own allocations would be charged to the loop.
std::atomic<uint64_t> gAllocs{0};

class Discard final : public kiv::log::LevelWriter {
 public:
  // Claims the full length, so the caller sees a complete write though nothing is stored.
  kiv::Result<size_t> Write(std::string_view p) override { return p.size(); }
  kiv::Result<size_t> WriteLevel(kiv::log::Level, std::string_view p) override {
    benchmark::DoNotOptimize(p.data());
    return p.size();
  }
};

void BM_DisabledDebug(benchmark::State& state) {
  kiv::log::defaultLogger = kiv::log::NewStartupLogger(std::make_shared<Discard>());
  uint64_t before = gAllocs.load();
  for (auto _ : state) {
    kiv::log::Debug("compaction finished", "level", 3, "tables", uint64_t{12}, "took", 0.25, "db",
                    "main");
  }
  state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(gAllocs.load() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DisabledDebug);

void BM_EnabledInfo(benchmark::State& state) {
  kiv::log::defaultLogger = kiv::log::NewStartupLogger(std::make_shared<Discard>());
  // What this first line allocates falls before the reading below and stays out of the count.
  kiv::log::Info("warm");
  uint64_t before = gAllocs.load();
  for (auto _ : state) {
    kiv::log::Info("compaction finished", "level", 3, "tables", uint64_t{12}, "took", 0.25, "db",
                   "main");
  }
  state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(gAllocs.load() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EnabledInfo);

}  // namespace

void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would end in bad_alloc here, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The replacement new above allocates with malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
