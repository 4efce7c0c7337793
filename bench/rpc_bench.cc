// Decoding a platform.getUTXOs reply: the JSON envelope, the record, and the
// hex (with checksum) of every UTXO.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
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

// A page reply whose record ignores one large member: `n` empty objects in
// a list, 3 bytes each.
std::string IgnoredMemberBody(size_t n) {
  std::string list = "[";
  list.reserve(3 * n + 2);
  for (size_t i = 0; i < n; ++i) list += i == 0 ? "{}" : ",{}";
  list += "]";
  std::vector<uint8_t> addr(20, 3);
  return R"({"jsonrpc":"2.0","id":1,"result":{"ignored":)" + list + R"(,"numFetched":"0","utxos":[],)" +
         R"("endIndex":{"address":")" + *kiv::address::Format("P", "kiv", addr) + R"(","utxo":")" +
         kiv::ids::Empty.String() + R"("},"encoding":"hex"}})";
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
double StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) * 1024;
  }
  return -1;
}

// Resets the peak resident set to the current one; false where the system
// does not allow it. Memory freed by earlier runs goes back to the system
// first, or a run reusing it would seem to need none.
bool ResetPeakRSS() {
  malloc_trim(0);
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The counter peak_rss_over_body: how much the resident set grows during
// the decode, over the body's size. The reader skips the ignored member
// without building anything for it, so the counter stays near zero.
void BM_DecodeReplyWithLargeIgnoredMember(benchmark::State& state) {
  const std::string body = IgnoredMemberBody(static_cast<size_t>(state.range(0)));
  if (!ResetPeakRSS()) {
    state.SkipWithError("the peak resident set cannot be reset here");
    return;
  }
  const double before = StatusBytes("VmRSS");
  for (auto _ : state) {
    pvm::GetUTXOsReply reply;
    auto r = kiv::rpc::DecodeResponseBody(body, kiv::rpc::Into(reply));
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(reply);
  }
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["peak_rss_over_body"] = (StatusBytes("VmHWM") - before) / static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// 15,000,000 elements: a 45 MB body, the size of a reply that once took 2.2 GB.
BENCHMARK(BM_DecodeReplyWithLargeIgnoredMember)->Arg(15'000'000)->Unit(benchmark::kMillisecond);

// For comparison: the JSON library's tree of a smaller body of the same shape.
void BM_LibraryTreeOfLargeIgnoredMember(benchmark::State& state) {
  const std::string body = IgnoredMemberBody(static_cast<size_t>(state.range(0)));
  if (!ResetPeakRSS()) {
    state.SkipWithError("the peak resident set cannot be reset here");
    return;
  }
  const double before = StatusBytes("VmRSS");
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(tree);
  }
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["peak_rss_over_body"] = (StatusBytes("VmHWM") - before) / static_cast<double>(body.size());
}
BENCHMARK(BM_LibraryTreeOfLargeIgnoredMember)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
