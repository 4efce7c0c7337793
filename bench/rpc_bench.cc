// Decoding a platform.getUTXOs reply: the JSON envelope, the record, and the
// hex (with checksum) of every UTXO.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "address/address.h"
#include "formatting/encoding.h"
#include "ids/id.h"
#include "node/vms/platformvm/api.h"
#include "node/vms/platformvm/client.h"
#include "rpc/requester.h"

namespace {

namespace pvm = kiv::node::vms::platformvm;

std::string ReplyBody(size_t n, size_t utxoBytes) {
  nlohmann::json utxos = nlohmann::json::array();
  std::vector<uint8_t> b(utxoBytes);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(i * 131 + k * 7);
    utxos.push_back(*kiv::formatting::Encode(kiv::formatting::Encoding::Hex, b));
  }
  std::vector<uint8_t> addr(20, 3);
  nlohmann::json result = {
      {"numFetched", std::to_string(n)},
      {"utxos", utxos},
      {"endIndex", {{"address", *kiv::address::Format("P", "kiv", addr)},
                    {"utxo", kiv::ids::Empty.Prefix({9}).String()}}},
      {"encoding", "hex"}};
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump();
}

void BM_DecodeGetUTXOsReply(benchmark::State& state) {
  const size_t n = 1024;
  std::string body = ReplyBody(n, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    pvm::GetUTXOsReply reply;
    auto r = kiv::rpc::DecodeResponseBody(body, kiv::rpc::Into(reply));
    if (!r) state.SkipWithError("decode failed");
    auto page = pvm::DecodeUTXOsReply(reply);
    if (!page) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeGetUTXOsReply)->Arg(120)->Arg(300);

// The hex part alone, for comparison with the whole decode.
void BM_HexDecodeUTXOs(benchmark::State& state) {
  const size_t n = 1024;
  auto body = nlohmann::json::parse(ReplyBody(n, static_cast<size_t>(state.range(0))));
  std::vector<std::string> texts = body["result"]["utxos"];
  for (auto _ : state) {
    for (const auto& t : texts) {
      benchmark::DoNotOptimize(kiv::formatting::Decode(kiv::formatting::Encoding::Hex, t));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_HexDecodeUTXOs)->Arg(120)->Arg(300);

}  // namespace
