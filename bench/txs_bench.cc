// Platform-chain transactions: parsing with the ID, the chain writer on a
// 1 MiB genesis beside a plain copy of the same size, and signing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ids/id.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/vms/platformvm/txs/writers.h"
#include "utxo/secp256k1fx/records.h"

namespace {

namespace txs = kiv::node::vms::platformvm::txs;
namespace secp = kiv::utxo::secp256k1fx;

// All 32 bytes take the same value, so IDs made from different arguments always differ.
kiv::ids::ID TestID(uint8_t b) {
  std::array<uint8_t, 32> a{};
  a.fill(b);
  return kiv::ids::ID(a);
}

// One output of 1000 and one input of 2000 share the asset TestID(2), which leaves 1000 units that
// no output takes up.
txs::BaseTxFields Base() {
  txs::BaseTxFields b;
  b.NetworkID = 1;
  b.BlockchainID = TestID(1);
  auto out = std::make_shared<secp::TransferOutput>();
  out->Amt = 1000;
  out->OutputOwners = secp::OutputOwners(0, 1, {kiv::ids::ShortID()});
  b.Outs.push_back({{TestID(2)}, {}, out});
  auto in = std::make_shared<secp::TransferInput>();
  in->Amt = 2000;
  in->Input.SigIndices = {0};
  b.Ins.push_back({kiv::utxo::UTXOID(TestID(3), 0), {TestID(2)}, {}, in});
  return b;
}

std::vector<uint8_t> Genesis(size_t n) {
  std::vector<uint8_t> g(n);
  // The cast keeps the low 8 bits: i = 0 gives 7, i = 8 gives 255 and i = 9 gives 286 - 256 = 30.
  // As 31 is odd, 256 successive bytes are all different.
  for (size_t i = 0; i < n; ++i) g[i] = static_cast<uint8_t>(i * 31 + 7);
  return g;
}

std::shared_ptr<secp::Credential> Cred() {
  auto c = std::make_shared<secp::Credential>();
  c->Sigs.resize(1);
  // A constant fill gives the signature its full size without running a signer, so no key is
  // needed.
  c->Sigs[0].fill(0x42);
  return c;
}

// The transaction is built and serialised once, outside the timed loop; each pass then parses the
// same shared buffer and reads the ID.
void BM_ParseCreateChainTx(benchmark::State& state) {
  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{0});
  auto u = *txs::NewCreateChainTx(Base(), TestID(4), "chain", TestID(5), {}, Genesis(4096), auth.get());
  txs::Tx tx;
  tx.Unsigned = u;
  // Two credentials, one for the input in Base and one for the separate auth input.
  tx.Creds = {Cred(), Cred()};
  (void)tx.Initialize();
  auto bytes = std::make_shared<const std::vector<uint8_t>>(tx.Bytes().begin(), tx.Bytes().end());
  for (auto _ : state) {
    auto p = txs::Parse(bytes);
    benchmark::DoNotOptimize(p->ID());
  }
  // Counts the whole serialised transaction, not just its 4096 genesis bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_ParseCreateChainTx);

constexpr size_t kMiB = 1 << 20;

void BM_NewCreateChainTx1MiB(benchmark::State& state) {
  auto base = Base();
  auto genesis = Genesis(kMiB);
  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{0});
  for (auto _ : state) {
    auto u = txs::NewCreateChainTx(base, TestID(4), "chain", TestID(5), {}, genesis, auth.get());
    benchmark::DoNotOptimize(u);
  }
  // Only the genesis bytes are counted, which makes the rate directly comparable with
  // BM_Memcpy1MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_NewCreateChainTx1MiB);

// The reference the writer should stay within 2x of: one fresh 1 MiB copy.
void BM_Memcpy1MiB(benchmark::State& state) {
  auto genesis = Genesis(kMiB);
  for (auto _ : state) {
    // Allocated and zero-filled inside the loop, so both costs are timed along with the copy.
    std::vector<uint8_t> copy(genesis.size());
    std::memcpy(copy.data(), genesis.data(), genesis.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Memcpy1MiB);

// The same transaction is initialised again on each pass, with the unsigned part and the ten
// credentials built beforehand.
void BM_Initialize10Credentials(benchmark::State& state) {
  auto auth = std::make_shared<secp::Input>(std::vector<uint32_t>{0});
  txs::Tx tx;
  tx.Unsigned = *txs::NewCreateChainTx(Base(), TestID(4), "chain", TestID(5), {}, Genesis(1024), auth.get());
  for (int i = 0; i < 10; ++i) tx.Creds.push_back(Cred());
  for (auto _ : state) {
    (void)tx.Initialize();
    benchmark::DoNotOptimize(tx.ID());
  }
}
BENCHMARK(BM_Initialize10Credentials);

}  // namespace
