// UTXO parsing as the wallet does it (hex text from the node, in pages of
// 1,024), the canonical sort of transaction outputs, and the wire form of
// nested stake locks (linear in the depth).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formatting/encoding.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "qeb/builder.h"
#include "utxo/parse.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/utxo.h"
#include "utxo/wire/layout.h"
#include "utxo/wire/writers.h"

namespace {

using kiv::utxo::wire::Bytes;

// Builds one record from the inside out: the output, an optional lock around it, the UTXO object
// that embeds those bytes, then a two-byte prefix and the hex text.
std::string UTXOHex(uint32_t index, bool locked) {
  kiv::ids::ShortID addr;
  // Only the low 8 bits are kept, so a page of 1,024 has 256 distinct addresses and index 256
  // repeats the address of index 0.
  addr[0] = static_cast<uint8_t>(index);
  Bytes out = *kiv::utxo::wire::NewTransferOutput(
      {kiv::utxo::wire::TypeKind::TypeKindSecp256k1, 1000 + index, 0, 1, {addr}});
  if (locked) out = *kiv::utxo::wire::NewLockedOutput({1700000000, out});
  auto b = kiv::qeb::NewBuilder(256);
  auto o = b->StartObject(kiv::utxo::wire::SizeUTXO);
  // Eight neighbouring indexes share a TxID and are told apart by the output index: 8 to 15 all
  // give 32 bytes of value 1. The largest index of a page, 1023, gives 127, which still fits a
  // byte.
  o.SetBytesFixed(kiv::utxo::wire::OffsetUTXO_TxID, Bytes(32, static_cast<uint8_t>(index >> 3)));
  o.SetUint32(kiv::utxo::wire::OffsetUTXO_OutputIndex, index);
  o.SetBytesFixed(kiv::utxo::wire::OffsetUTXO_AssetID, Bytes(32, 9));
  o.SetBytes(kiv::utxo::wire::OffsetUTXO_Output, out);
  o.FinishAsRoot();
  auto msg = *b->Finish();
  Bytes rec = {0, 10};
  rec.insert(rec.end(), msg.begin(), msg.end());
  return *kiv::formatting::Encode(kiv::formatting::Encoding::Hex, rec);
}

void BM_ParseUTXOPage(benchmark::State& state) {
  const bool locked = state.range(0) != 0;
  std::vector<std::string> page;
  // With argument 1 every fourth UTXO is locked, 256 of the 1,024; with argument 0 none is. The
  // hex is prepared here so that the loop times decoding and parsing only.
  for (uint32_t i = 0; i < 1024; ++i) page.push_back(UTXOHex(i, locked && i % 4 == 0));
  for (auto _ : state) {
    for (const auto& hex : page) {
      auto bytes = kiv::formatting::Decode(kiv::formatting::Encoding::Hex, hex);
      auto u = kiv::utxo::ParseUTXO(*bytes);
      benchmark::DoNotOptimize(u);
    }
  }
  // One item is one UTXO, so the reported rate does not depend on the page size.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParseUTXOPage)->Arg(0)->Arg(1);

// Bytes of a LockOut chain `depth` locks deep: time per lock should stay flat
// as the depth grows.
void BM_LockOutBytes(benchmark::State& state) {
  const auto depth = static_cast<size_t>(state.range(0));
  std::shared_ptr<kiv::utxo::TransferableOut> cur = std::make_shared<kiv::utxo::secp256k1fx::TransferOutput>();
  // Each pass wraps the previous value, so the number passed runs from 1 at the innermost lock to
  // depth at the outermost.
  for (size_t i = 0; i < depth; ++i) cur = std::make_shared<kiv::node::vms::platformvm::stakeable::LockOut>(i + 1, cur);
  // Needs a depth of at least 1: at 0 nothing is wrapped, cur is still a TransferOutput and this
  // cast throws std::bad_cast.
  const auto& top = dynamic_cast<const kiv::node::vms::platformvm::stakeable::LockOut&>(*cur);
  // Declared outside the loop because the byte total below needs the size after the last pass.
  size_t bytes = 0;
  for (auto _ : state) {
    auto b = top.Bytes();
    bytes = b->size();
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(depth));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LockOutBytes)->Arg(1)->Arg(64)->Arg(4096)->Arg(65536);

void BM_SortTransferableOutputs(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  // The fixed seed gives the same amounts and assets on each run, so timings can be compared.
  // Drawing in another order would change the data.
  std::mt19937_64 rng(42);
  std::vector<kiv::utxo::TransferableOutput> base;
  for (size_t i = 0; i < n; ++i) {
    auto out = std::make_shared<kiv::utxo::secp256k1fx::TransferOutput>();
    out->Amt = rng();
    out->OutputOwners.Threshold = 1;
    out->OutputOwners.Addrs = {kiv::ids::ShortID()};
    kiv::ids::ID asset;
    // Only three assets occur, so any list of more than three outputs has some that the asset
    // alone cannot put in order.
    asset[0] = static_cast<uint8_t>(rng() % 3);
    base.push_back({{asset}, kiv::utxo::secp256k1fx::ID, out});
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting works in place, so without a fresh copy each pass after the first would get sorted
    // input. The copy is made with the clock stopped, and it shares the output objects with base.
    auto outs = base;
    state.ResumeTiming();
    kiv::utxo::SortTransferableOutputs(outs);
    benchmark::DoNotOptimize(outs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_SortTransferableOutputs)->Arg(2)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
