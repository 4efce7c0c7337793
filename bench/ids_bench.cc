// Identifier text forms, cb58 and bech32.
#include <benchmark/benchmark.h>

#include <vector>

#include "address/address.h"
#include "crypto/cb58/cb58.h"
#include "ids/id.h"

namespace {

// Times the conversion of fixed byte strings and IDs to text and back. The decoding and parsing
// benchmarks make their text with the matching encoder before the loop, so they measure the path
// of valid input, checksum included.
std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  // Wraps at 256: index 8 gives 255 and index 9 gives 30. The first byte is 7, so cb58's special
  // treatment of leading zero bytes does not come into play.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
  return p;
}

void BM_Cb58Encode(benchmark::State& state) {
  auto p = Payload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::crypto::cb58::Encode(p));
}
BENCHMARK(BM_Cb58Encode)->Arg(20)->Arg(32);

void BM_Cb58Decode(benchmark::State& state) {
  std::string text = *kiv::crypto::cb58::Encode(Payload(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::crypto::cb58::Decode(text));
}
BENCHMARK(BM_Cb58Decode)->Arg(20)->Arg(32);

void BM_IDToString(benchmark::State& state) {
  kiv::ids::ID id = kiv::ids::Empty.Prefix({42});
  for (auto _ : state) benchmark::DoNotOptimize(id.String());
}
BENCHMARK(BM_IDToString);

void BM_IDFromString(benchmark::State& state) {
  std::string text = kiv::ids::Empty.Prefix({42}).String();
  for (auto _ : state) benchmark::DoNotOptimize(kiv::ids::FromString(text));
}
BENCHMARK(BM_IDFromString);

void BM_Bech32Format(benchmark::State& state) {
  // Bech32 carries five bits per character, so 20 bytes fill exactly 32 data characters without
  // padding.
  auto p = Payload(20);
  for (auto _ : state) benchmark::DoNotOptimize(kiv::address::Format("P", "kiv", p));
}
BENCHMARK(BM_Bech32Format);

void BM_Bech32Parse(benchmark::State& state) {
  std::string text = *kiv::address::Format("P", "kiv", Payload(20));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::address::Parse(text));
}
BENCHMARK(BM_Bech32Parse);

}  // namespace
