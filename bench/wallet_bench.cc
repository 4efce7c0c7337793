// The wallet's builder and signer over large stores: UTXO selection grows
// linearly with the store, and a whole CreateChainTx (authorise, spend,
// write, sign, hex) over 100,000 UTXOs stays well under a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/wallet/chain/p/testutil/fixture.h"

namespace {

namespace p = kiv::node::wallet::chain::p;
namespace secp = kiv::utxo::secp256k1fx;
using p::testutil::MakeUTXO;
using p::testutil::OwnedBy;
using p::testutil::TestAsset;
using p::testutil::TestTxID;

constexpr uint64_t kNow = 1'700'000'000;

// A third each of fee-asset, other-asset and still stake-locked UTXOs.
void Fill(p::testutil::World& w, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    auto idx = static_cast<uint32_t>(i);
    switch (i % 3) {
      case 0:
        w.Fund(MakeUTXO(TestTxID(idx), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
        break;
      case 1:
        w.Fund(MakeUTXO(TestTxID(idx), 1, TestAsset(static_cast<uint8_t>(2 + i % 5)), 500, OwnedBy(w.Addr())));
        break;
      default:
        w.Fund(MakeUTXO(TestTxID(idx), 2, TestAsset(1), 1'000'000, OwnedBy(w.Addr()), kNow + 3600));
        break;
    }
  }
}

void BM_Spend(benchmark::State& state) {
  p::testutil::World w;
  Fill(w, state.range(0));
  auto& b = static_cast<const p::builder::builder&>(*w.b);
  std::vector<kiv::node::wallet::network::primary::common::Option> ops = {
      kiv::node::wallet::network::primary::common::WithMinIssuanceTime(kNow)};
  auto o = kiv::node::wallet::network::primary::common::NewOptions(ops);
  for (auto _ : state) {
    p::builder::AmountMap toBurn, toStake;
    auto r = b.spend(toBurn, toStake, 0, kiv::node::vms::platformvm::txs::fee::IntrinsicCreateNetworkTxComplexities,
                     nullptr, o);
    if (!r) state.SkipWithError(std::string(r.error().message()).c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Spend)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_CreateChainTx(benchmark::State& state) {
  p::testutil::World w;
  Fill(w, state.range(0));
  std::vector<kiv::node::wallet::network::primary::common::Option> ops = {
      kiv::node::wallet::network::primary::common::WithMinIssuanceTime(kNow),
      kiv::node::wallet::network::primary::common::WithAssumeDecided()};
  auto net = w.w->IssueCreateNetworkTx(OwnedBy(w.Addr()), ops);
  if (!net.Err) {
    state.SkipWithError(std::string(net.Err.error().message()).c_str());
    return;
  }
  std::vector<uint8_t> genesis(64 * 1024, '7');
  for (auto _ : state) {
    auto utx = w.b->NewCreateChainTx(net.Tx->ID(), genesis, TestAsset(9), {TestAsset(3)}, "brand", ops);
    if (!utx) {
      state.SkipWithError(std::string(utx.error().message()).c_str());
      break;
    }
    auto tx = p::signer::SignUnsigned({}, *w.s, *utx);
    if (!tx) {
      state.SkipWithError(std::string(tx.error().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(kiv::node::vms::platformvm::txs::EncodeHex(**tx));
  }
}
BENCHMARK(BM_CreateChainTx)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The floor under BM_Spend: only listing the store (one shared record
// pointer copied and released per UTXO). Its own 10k-to-100k growth shows
// how much of BM_Spend's comes from the working set outgrowing the caches.
void BM_ListUTXOs(benchmark::State& state) {
  p::testutil::World w;
  Fill(w, state.range(0));
  for (auto _ : state) {
    auto r = w.be->UTXOs({}, kiv::constants::PlatformChainID);
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListUTXOs)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
