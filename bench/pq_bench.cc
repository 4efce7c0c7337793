// Start-up costs of the post-quantum, threshold and BLS tables: every start
// makes three BLS key pairs and the square-root tables.
#include <benchmark/benchmark.h>

#include "crypto/bls/signer/localsigner/localsigner.h"
#include "crypto/ipa/bandersnatch/fp/element.h"
#include "mlwe/share/field.h"

namespace {

void BM_LocalSignerNew(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kiv::crypto::bls::signer::localsigner::New());
}
BENCHMARK(BM_LocalSignerNew);

void BM_BuildSqrtTables(benchmark::State& state) {
  namespace fp = kiv::crypto::ipa::bandersnatch::fp;
  for (auto _ : state) {
    fp::buildSqrtTables(fp::sqrtPrecomp_PrimitiveDyadicRootText);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildSqrtTables);

void BM_MontMul(benchmark::State& state) {
  namespace fp = kiv::crypto::ipa::bandersnatch::fp;
  fp::Element x = fp::sqrtPrecomp_PrimitiveDyadicRoots[0];
  for (auto _ : state) {
    x = fp::Mul(x, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_MontMul);

void BM_IsPrime(benchmark::State& state) {
  const uint64_t n = (uint64_t{1} << 63) - 25;  // a prime: every witness runs
  for (auto _ : state) benchmark::DoNotOptimize(kiv::mlwe::share::isPrime(n));
}
BENCHMARK(BM_IsPrime);

}  // namespace
