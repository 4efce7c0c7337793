// Wallet synchronisation: AddAllUTXOs over 100 pages of 1,024 UTXOs served
// by an in-process devnode. Reports the cost per UTXO and the memory the
// filled store holds (RSS growth while it is kept) beside the peak RSS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "constants/chain_ids.h"
#include "devnode/devnode.h"
#include "node/vms/platformvm/client.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "node/wallet/network/primary/wallet.h"

namespace {

namespace primary = kiv::node::wallet::network::primary;

constexpr size_t kPages = 100;

double RSSMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_AddAllUTXOs(benchmark::State& state) {
  kiv::devnode::Node node;
  kiv::ids::ShortID addr;
  for (size_t i = 0; i < addr.size(); ++i) addr[i] = static_cast<uint8_t>(0x30 + i);
  // One page short of a full 100th, so the loop ends on a short page.
  node.Fund(addr, std::vector<uint64_t>(kPages * primary::fetchLimit - 1, 1'000'000));
  if (!node.Start()) {
    state.SkipWithError("devnode did not start");
    return;
  }
  auto client = std::make_shared<kiv::node::vms::platformvm::Client>(node.URI());
  client->SetNetworkID(node.config().NetworkID);
  primary::PUTXOClient utxos(client);
  std::vector<kiv::ids::ShortID> addrs = {addr};

  double heldMiB = 0;
  size_t count = 0;
  for (auto _ : state) {
    const double before = RSSMiB();
    auto store = kiv::node::wallet::network::primary::common::NewUTXOs();
    auto r = primary::AddAllUTXOs(*store, utxos, addrs, kiv::constants::PlatformChainID,
                                  kiv::constants::PlatformChainID);
    if (!r) {
      state.SkipWithError("AddAllUTXOs failed");
      return;
    }
    heldMiB = std::max(heldMiB, RSSMiB() - before);  // the first fill shows the growth; later ones reuse freed pages
    auto all = store->UTXOs(kiv::node::wallet::network::primary::common::Context::Background(),
                            kiv::constants::PlatformChainID, kiv::constants::PlatformChainID);
    count = all ? all->size() : 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["utxos"] = static_cast<double>(count);
  state.counters["s_per_utxo"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["store_rss_MiB"] = heldMiB;
  state.counters["peak_rss_MiB"] = PeakMiB();
}
BENCHMARK(BM_AddAllUTXOs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
