// Block header decoding and hashing, per wire layout: the hash of a decoded
// header (its kept input) and of the same header built in memory (encoded
// by the field rules first).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ethdata/core/types/header.h"
#include "ethdata/rlp/rlp.h"

namespace {

namespace rlp = kiv::ethdata::rlp;
using kiv::ethdata::core::types::DecodeHeader;
using kiv::ethdata::core::types::Header;
using Bytes = std::vector<uint8_t>;
using Items = std::vector<Bytes>;

// Assembles block headers as raw RLP and times decoding them and hashing the result. Small helpers
// encode single fields, Tail picks the optional fields of a layout, and HeaderRLP joins them to
// the fixed ones under a list head. The benchmarks take the layout number as their argument and
// build their input before the timed loop.
Bytes Str(const Bytes& b) { return *rlp::EncodeToBytes(b); }
Bytes Uint(uint64_t v) { return *rlp::EncodeToBytes(v); }
Bytes Fill(size_t n, uint8_t b) { return Str(Bytes(n, b)); }
// The RLP encoding of an empty string, a single byte.
const Bytes kEmpty{0x80};

// A header of a live chain's shape: the base items, then the tail.
Bytes HeaderRLP(const Items& tail) {
  // Items are already encoded, so they can be joined as they are. Their order is the wire order,
  // as RLP lists carry no field names.
  Items items = {Fill(32, 0x11), Fill(32, 0x12), Fill(20, 0x13), Fill(32, 0x14), Fill(32, 0x15),
                 Fill(32, 0x16), Fill(256, 0x5a), Uint(1),       Uint(12345678), Uint(15000000),
                 Uint(7654321),  Uint(1700000000), Fill(32, 0xee), Fill(32, 0x17), Fill(8, 0x18)};
  items.insert(items.end(), tail.begin(), tail.end());
  Bytes content;
  for (const auto& i : items) content.insert(content.end(), i.begin(), i.end());
  // Room for the longest head: one prefix byte and up to eight length bytes.
  uint8_t head[9];
  // Content above 55 bytes takes the long form. The 15 base items encode to 538 bytes, so the head
  // is F9 02 1A, n is 3 and the header 541 bytes.
  int n = rlp::puthead(head, 0xC0, 0xF7, content.size());
  Bytes out(head, head + n);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

const Bytes kFee = Uint(25000000000);
const Bytes kHash = Fill(32, 0xaa);

// The layout number is the total count of items, the 15 base ones included; a further digit tells
// apart variants with the same count, so 190 and 191 both have 19.
Items Tail(int layout) {
  switch (layout) {
    case 15: return {};
    case 16: return {kFee};
    case 17: return {kFee, kHash};
    case 170: return {kHash, kFee};  // extra-data hash first
    case 18: return {kFee, kHash, Uint(7)};
    case 19: return {kFee, kHash, Uint(7), Uint(3)};
    case 190: return {kHash, kFee, Uint(7), Uint(3)};  // extra-data hash first
    case 191: return {kFee, kEmpty, Uint(7), Uint(3)};  // empty extra-data hash
    case 20: return {kFee, kHash, Uint(7), Uint(3), Uint(131072)};
    case 21: return {kFee, kHash, Uint(7), Uint(3), Uint(131072), Uint(0)};
    case 22: return {kFee, kHash, Uint(7), Uint(3), Uint(131072), Uint(0), kHash};
    case 23: return {kFee, kHash, Uint(7), Uint(3), Uint(131072), Uint(0), kHash, kHash};
    case 24: return {kFee, kHash, Uint(7), Uint(3), Uint(131072), Uint(0), kHash, kHash, kHash};
    case 200: return {kFee, kHash, Uint(131072), Uint(0), kHash};  // Ethereum
    case 210: return {kFee, kHash, Uint(131072), Uint(0), kHash, kHash};  // Ethereum
  }
  return {};
}

void BM_Decode(benchmark::State& state) {
  Bytes in = HeaderRLP(Tail(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto h = DecodeHeader(in);
    if (!h) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(&*h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_HashDecoded(benchmark::State& state) {
  Header h = *DecodeHeader(HeaderRLP(Tail(static_cast<int>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(h.Hash());
}

void BM_HashBuilt(benchmark::State& state) {
  Header h = *DecodeHeader(HeaderRLP(Tail(static_cast<int>(state.range(0)))));
  // Sets this apart from BM_HashDecoded: the kept input is dropped, so Hash has to encode the
  // fields again.
  h.ClearInternalFields();
  for (auto _ : state) benchmark::DoNotOptimize(h.Hash());
}

void Layouts(benchmark::internal::Benchmark* b) {
  // Each number needs its own case in Tail; one without it would get an empty tail and repeat
  // layout 15.
  for (int l : {15, 16, 17, 170, 18, 19, 190, 191, 20, 21, 22, 23, 24, 200, 210}) b->Arg(l);
  b->ArgName("layout");
}

BENCHMARK(BM_Decode)->Apply(Layouts);
BENCHMARK(BM_HashDecoded)->Apply(Layouts);
BENCHMARK(BM_HashBuilt)->Apply(Layouts);

}  // namespace
