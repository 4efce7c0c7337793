/*
 * Runs MakeWallet and AddAllUTXOs against a devnode and checks both the returned wallet and what
 * the node recorded: statuses, chains, balances and call counts per RPC method. Fixture funds one
 * key, starts the node and supplies the WalletConfig, so the tests built on it differ in node
 * settings, injected faults and the transactions to fetch. A test that creates a chain first
 * issues a network, then makes a second wallet that names the network's ID. Paging that does not
 * advance is driven through a stub client.
 */
#include "node/wallet/network/primary/wallet.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants/chain_ids.h"
#include "crypto/secp256k1/secp256k1.h"
#include "devnode/devnode.h"
#include "ids/test_ids.h"
#include "utxo/secp256k1fx/keychain.h"

namespace kiv::node::wallet::network::primary {
namespace {

namespace secp = utxo::secp256k1fx;

// Deterministic key: byte i is seed + 3i + 1 modulo 256, so seed 7 gives 8, 11, 14 and so on up to
// 101. The result is dereferenced unchecked, so the seed must give bytes that ToPrivateKey
// accepts.
crypto::secp256k1::PrivateKey Key(uint8_t seed) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + 3 * i + 1);
  return *crypto::secp256k1::ToPrivateKey(b);
}

// A node funding one key's address, and that key's adapter.
struct Fixture {
  explicit Fixture(devnode::Config cfg = {}, size_t utxos = 3) : node(cfg) {
    auto key = Key(7);
    addr = key.PublicKey().Address();
    std::vector<crypto::secp256k1::PrivateKey> keys = {key};
    kc = NewKeychainAdapter(secp::Keychain::NewKeychain(keys));
    // Each amount becomes its own UTXO, so the count sets how many records are paged as well as
    // the balance: the default 3 give 150'000'000'000.
    node.Fund(addr, std::vector<uint64_t>(utxos, 50'000'000'000ULL));
    auto port = node.Start();
    // ASSERT_TRUE cannot be used in a constructor, so a failed start is recorded here and the test
    // body still runs.
    EXPECT_TRUE(port.has_value());
  }
  WalletConfig Config(std::vector<ids::ID> fetch = {}) {
    // PChainTxs stays null, so fetched transactions show only through what the wallet can do.
    return WalletConfig{.URI = node.URI(), .KIVKeychain = kc, .EVMKeychain = kc, .PChainTxsToFetch = std::move(fetch)};
  }
  devnode::Node node;
  ids::ShortID addr;
  std::shared_ptr<KeychainAdapter> kc;
};

secp::OutputOwners OwnerOf(const ids::ShortID& a) { return secp::OutputOwners(0, 1, {a}); }

TEST(MakeWallet, CreatesNetworkAndChainAgainstStrictNode) {
  Fixture f;
  auto w = MakeWallet(f.Config());
  ASSERT_TRUE(w.has_value()) << w.error().message();
  EXPECT_EQ(w->P()->Builder()->Context().GasPrice, 2 * f.node.GasPrice());
  EXPECT_EQ(w->X()->Builder()->Context().UTXOAssetID, f.node.config().StakingAssetID);
  EXPECT_EQ(w->X()->Builder()->Context().BlockchainID, f.node.config().XChainID);

  auto net = w->P()->IssueCreateNetworkTx(OwnerOf(f.addr));
  // Err is a result, not an error: has_value() means success, and error() may be read only when it
  // is false.
  ASSERT_TRUE(net.Err.has_value()) << net.Err.error().message();
  const ids::ID netID = net.Tx->ID();
  EXPECT_EQ(f.node.Status(netID), "Committed") << f.node.Reason(netID);

  // Without the network's transaction the wallet cannot authorise a chain.
  std::string genesis = R"({"config":{}})";
  std::span<const uint8_t> g(reinterpret_cast<const uint8_t*>(genesis.data()), genesis.size());
  auto w2 = MakeWallet(f.Config({netID}));
  ASSERT_TRUE(w2.has_value()) << w2.error().message();
  auto chain = w2->P()->IssueCreateChainTx(netID, g, ids::Empty, {}, "tirva");
  ASSERT_TRUE(chain.Err.has_value()) << chain.Err.error().message();
  EXPECT_EQ(f.node.Status(chain.Tx->ID()), "Committed") << f.node.Reason(chain.Tx->ID());
  auto chains = f.node.Chains();
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].ID, chain.Tx->ID());
  EXPECT_EQ(chains[0].Name, "tirva");
  EXPECT_EQ(chains[0].NetworkID, netID);
  // The one ID given to w2 accounts for this call; w fetched nothing and neither issue looks a
  // transaction up this way.
  EXPECT_EQ(f.node.Calls("platform.getTx"), 1u);

  // The wallet's store follows the node's: a fresh sync sees the same balance.
  auto w3 = MakeWallet(f.Config());
  ASSERT_TRUE(w3.has_value());
  auto bal = w3->P()->Builder()->GetBalance();
  ASSERT_TRUE(bal.has_value());
  // Comparing with the node's own figure takes in the fees of both transactions without computing
  // them here.
  EXPECT_EQ((*bal)[f.node.config().StakingAssetID], f.node.Balance(f.addr));
}

TEST(MakeWallet, NodeRefusesForgedAuthorisation) {
  Fixture f;
  auto w = MakeWallet(f.Config());
  ASSERT_TRUE(w.has_value());
  // A network owned by someone else: the wallet has no key for it.
  auto other = Key(99).PublicKey().Address();
  // Naming a foreign owner needs no signature from it, so this transaction succeeds; the owner's
  // key is needed only once a chain is added.
  auto net = w->P()->IssueCreateNetworkTx(OwnerOf(other));
  ASSERT_TRUE(net.Err.has_value());
  auto w2 = MakeWallet(f.Config({net.Tx->ID()}));
  ASSERT_TRUE(w2.has_value());
  std::vector<uint8_t> g = {'{', '}'};
  auto chain = w2->P()->IssueCreateChainTx(net.Tx->ID(), g, ids::Empty, {}, "tirva");
  EXPECT_FALSE(chain.Err.has_value());
  EXPECT_TRUE(f.node.Chains().empty());
}

TEST(MakeWallet, AbortedNetworkIsAnError) {
  Fixture f;
  // The fault touches only issuing, so MakeWallet still succeeds, and the node's reason must reach
  // the caller inside the issue error.
  f.node.SetFault("platform.issueTx", devnode::Fault{.Kind = devnode::FaultKind::Abort, .Message = "no room"});
  auto w = MakeWallet(f.Config());
  ASSERT_TRUE(w.has_value());
  auto net = w->P()->IssueCreateNetworkTx(OwnerOf(f.addr));
  ASSERT_FALSE(net.Err.has_value());
  EXPECT_NE(std::string(net.Err.error().message()).find("no room"), std::string::npos) << net.Err.error().message();
  EXPECT_TRUE(f.node.Networks().empty());
}

TEST(MakeWallet, PagesOfFullSizeCostOneMoreRequest) {
  struct Case {
    size_t utxos;
    size_t pages;  // platform.getUTXOs calls for the platform chain's own pass
  };
  // 1023 is under fetchLimit, so one short page ends the loop. 1024 fills a page and takes a
  // second request to find the end; 2050 takes two full pages and a short one.
  for (auto c : {Case{1023, 1}, Case{1024, 2}, Case{2050, 3}}) {
    devnode::Config cfg;
    // With no exchange chain there is no pass for exported UTXOs, so the call count belongs to one
    // pass alone.
    cfg.HasXChain = false;
    Fixture f(cfg, c.utxos);
    auto w = MakeWallet(f.Config());
    ASSERT_TRUE(w.has_value()) << w.error().message();
    EXPECT_EQ(f.node.Calls("platform.getUTXOs"), c.pages) << c.utxos;
    auto bal = w->P()->Builder()->GetBalance();
    ASSERT_TRUE(bal.has_value());
    // An exact total shows that no page was dropped or counted twice: 2050 UTXOs must give
    // 102'500'000'000'000.
    EXPECT_EQ((*bal)[cfg.StakingAssetID == ids::Empty ? f.node.config().StakingAssetID : cfg.StakingAssetID],
              c.utxos * 50'000'000'000ULL);
  }
}

TEST(MakeWallet, ExchangeChainAbsenceIsAcceptedOnlyForItsMessages) {
  struct Case {
    std::string message;
    bool ok;
  };
  // The accepted texts differ in wording and letter case. Any other failure must fail MakeWallet,
  // or a broken node would pass for one without an exchange chain.
  for (const auto& c : {Case{"there is no ID with alias: X", true}, Case{"NO CHAIN WITH ALIAS x", true},
                        Case{"database closed", false}}) {
    Fixture f;
    f.node.Fund(f.addr, {5}, f.node.config().XChainID);
    f.node.SetFault("info.getBlockchainID", devnode::Fault{.Kind = devnode::FaultKind::RPCError, .Message = c.message});
    auto w = MakeWallet(f.Config());
    ASSERT_EQ(w.has_value(), c.ok) << c.message;
    if (!c.ok) continue;
    EXPECT_EQ(w->X()->Builder()->Context().BlockchainID, ids::Empty);
    // Only the platform chain's own pass ran.
    EXPECT_EQ(f.node.Calls("platform.getUTXOs"), 1u);
  }
}

TEST(MakeWallet, FetchesExportedUTXOs) {
  Fixture f;
  f.node.Fund(f.addr, {5, 6}, f.node.config().XChainID);
  auto w = MakeWallet(f.Config());
  ASSERT_TRUE(w.has_value());
  // Each pass ends on one short page: the 3 UTXOs of the platform chain, then the 2 exported ones.
  EXPECT_EQ(f.node.Calls("platform.getUTXOs"), 2u);
  auto got = w->P()->Builder()->GetBalance();
  ASSERT_TRUE(got.has_value());
}

TEST(MakeWallet, FetchedTransactionMustMatchItsID) {
  Fixture f;
  auto w = MakeWallet(f.Config());
  ASSERT_TRUE(w.has_value());
  auto net = w->P()->IssueCreateNetworkTx(OwnerOf(f.addr));
  ASSERT_TRUE(net.Err.has_value());
  f.node.SetFault("platform.getTx", devnode::Fault{.Kind = devnode::FaultKind::WrongTx});
  auto w2 = MakeWallet(f.Config({net.Tx->ID()}));
  ASSERT_FALSE(w2.has_value());
  EXPECT_TRUE(Is(w2.error(), ErrTxIDMismatch)) << w2.error().message();

  // WrongTx is still set, yet an ID the node does not know must be reported as not found.
  auto unknown = MakeWallet(f.Config({ids::GenerateTestID()}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(std::string(unknown.error().message()).find("not found"), std::string::npos);
}

TEST(MakeWallet, AssetOverrideAndGasPriceOverflow) {
  Fixture f;
  const ids::ID other = ids::GenerateTestID();
  setenv(std::string(utxoAssetOverrideEnv).c_str(), other.String().c_str(), 1);
  auto w = MakeWallet(f.Config());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->P()->Builder()->Context().UTXOAssetID, other);
  EXPECT_EQ(w->X()->Builder()->Context().UTXOAssetID, other);
  // A trailing space makes the override unparsable, which must be an error and not a silent return
  // to the staking asset.
  setenv(std::string(utxoAssetOverrideEnv).c_str(), (other.String() + " ").c_str(), 1);
  EXPECT_FALSE(MakeWallet(f.Config()).has_value());
  // The variable belongs to the whole process, so it is cleared before the gas check and before
  // later tests.
  unsetenv(std::string(utxoAssetOverrideEnv).c_str());

  // This is 2^63, the smallest price whose double, 2^64, no longer fits in 64 bits.
  f.node.SetGasPrice(UINT64_MAX / 2 + 1);
  auto over = MakeWallet(f.Config());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "overflow");
}

// Serves the same full page whatever the start.
class StuckClient final : public UTXOClient {
 public:
  explicit StuckClient(std::vector<std::vector<uint8_t>> page) : page_(std::move(page)) {}
  Result<vms::platformvm::UTXOPage> GetAtomicUTXOs(std::span<const ids::ShortID>, std::string_view, uint32_t,
                                                  const ids::ShortID&, const ids::ID&) const override {
    ++calls;
    // The end index is the zero position where the first request starts, so the page is full but
    // leads nowhere.
    return vms::platformvm::UTXOPage{page_, ids::ShortID{}, ids::Empty};
  }
  mutable int calls = 0;

 private:
  std::vector<std::vector<uint8_t>> page_;
};

TEST(AddAllUTXOs, NodeThatDoesNotAdvanceEndsTheFetch) {
  // One real UTXO record repeated to fill a page.
  devnode::Node node;
  ids::ShortID a;
  a[0] = 1;
  node.Fund(a, {5});
  ASSERT_TRUE(node.Start().has_value());
  auto c = std::make_shared<vms::platformvm::Client>(node.URI());
  c->SetNetworkID(node.config().NetworkID);
  std::vector<ids::ShortID> addrs = {a};
  auto page = c->GetAtomicUTXOs(addrs, "", fetchLimit, ids::ShortID{}, ids::Empty);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->utxos.size(), 1u);
  // AddAllUTXOs parses the records, so they must be genuine bytes, and there must be fetchLimit of
  // them, as a shorter page would end the loop without an error.
  StuckClient stuck(std::vector<std::vector<uint8_t>>(fetchLimit, page->utxos[0]));
  auto store = common::NewUTXOs();
  auto r = AddAllUTXOs(*store, stuck, addrs, constants::PlatformChainID, constants::PlatformChainID);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrPagingStuck));
  // The repeat is caught on the first page, before a second request is sent.
  EXPECT_EQ(stuck.calls, 1);
}

TEST(IsXChainNotEnabled, Phrases) {
  // The phrase is found inside a wrapping message and whatever its letter case; the alias is part
  // of the match, so p is refused below.
  EXPECT_TRUE(isXChainNotEnabled(Errorf("failed to decode client response: {}", Error::New("There Is No ID With Alias: X"))));
  EXPECT_FALSE(isXChainNotEnabled(Error::New("there is no id with alias: p")));
}

}  // namespace
}  // namespace kiv::node::wallet::network::primary
