/*
 * Runs the real builder, signer, client and backend against the fake node, and checks both the
 * returned result and the state left in the store. The first test follows a network and then a
 * chain on it, where the second transaction depends on what the first left behind. A table then
 * covers the ways issuing can end, and the last tests cover failures before issuing and owners
 * loaded from known transactions. Each test or table case makes its own World, so no state carries
 * over.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/errors.h"
#include "node/vms/platformvm/await.h"
#include "node/wallet/chain/p/testutil/fixture.h"

namespace kiv::node::wallet::chain::p {
namespace {

using testutil::MakeUTXO;
using testutil::OwnedBy;
using testutil::RecoverAddress;
using testutil::TestAsset;
using testutil::TestKey;
using testutil::TestTxID;
using testutil::World;
namespace secp = utxo::secp256k1fx;

// A fixed issuance time keeps the builds independent of the clock.
constexpr uint64_t kNow = 1'700'000'000;

// Compares UTXOs by ID only, and as a set, so the order in which the store lists them does not
// matter.
std::set<std::string> Snapshot(const World& w) {
  std::set<std::string> out;
  for (const auto& u : w.Held()) out.insert(u->UTXOID.String());
  return out;
}

// Every slot of every credential holds a signature by `addr` over the
// unsigned bytes.
void ExpectAllSignedBy(const txs::Tx& tx, const ids::ShortID& addr) {
  // Without the checks for emptiness the loops would pass with no signature at all. A failed
  // ASSERT leaves only this helper, not the calling test.
  ASSERT_FALSE(tx.Creds.empty());
  for (const auto& c : tx.Creds) {
    // A credential of another type makes the reference cast throw, which fails the test.
    const auto& cred = dynamic_cast<const secp::Credential&>(*c);
    ASSERT_FALSE(cred.Sigs.empty());
    // An unrecoverable signature gives an empty optional, which never equals an address.
    for (const auto& sig : cred.Sigs) EXPECT_EQ(RecoverAddress(tx.Unsigned->Bytes(), sig), addr);
  }
}

TEST(WalletTest, CreateNetworkThenChainEndToEnd) {
  World w;
  const std::vector<common::Option> at = {common::WithMinIssuanceTime(kNow)};
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 700'000, OwnedBy(w.Addr())));
  w.Fund(MakeUTXO(TestTxID(2), 3, TestAsset(1), 900'000, OwnedBy(w.Addr())));
  // An asset that pays no fee, there to show that the builder leaves it alone.
  w.Fund(MakeUTXO(TestTxID(3), 0, TestAsset(2), 5, OwnedBy(w.Addr())));

  ids::ShortID other = TestKey(60).Address();
  // The larger address is put first on purpose of the sorting check below; key 1 is one of the two
  // owners, and threshold 1 lets it act alone.
  secp::OutputOwners owner(7, 1, {std::max(other, w.Addr()), std::min(other, w.Addr())});
  auto net = w.w->IssueCreateNetworkTx(owner, at);
  ASSERT_TRUE(net.Err) << net.Err.error().message();
  ASSERT_TRUE(net.Tx);
  ExpectAllSignedBy(*net.Tx, w.Addr());

  // What the node received is the signed transaction, and parses back.
  ASSERT_EQ(w.node->issued.size(), 1u);
  // Parsing the received bytes and comparing IDs covers the whole path through hex encoding and
  // back.
  auto parsed = txs::Parse(std::span<const uint8_t>(w.node->issued[0]));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->ID(), net.Tx->ID());

  // The owner is learnt, addresses sorted.
  auto got = w.be->GetOwner({}, net.Tx->ID());
  ASSERT_TRUE(got);
  auto* o = dynamic_cast<const secp::OutputOwners*>(got->get());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Locktime, 7u);
  EXPECT_EQ(o->Threshold, 1u);
  EXPECT_EQ(o->Addrs, std::vector<ids::ShortID>({std::min(other, w.Addr()), std::max(other, w.Addr())}));

  // Spent UTXOs are gone; the change is filed under the transaction's ID.
  auto spent = net.Tx->InputIDs();
  for (const auto& u : w.Held()) EXPECT_FALSE(spent.Contains(u->UTXOID.InputID()));
  auto outs = net.Tx->Unsigned->Outputs();
  ASSERT_EQ(outs.size(), 1u);
  // The only output is the change, so it has index 0 under the new transaction's ID.
  auto change = w.be->GetUTXO({}, constants::PlatformChainID, utxo::UTXOID(net.Tx->ID(), 0).InputID());
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)->Out->TypeName(), "*secp256k1fx.TransferOutput");

  // Works only if the first transaction was applied: the network's owner must be known to
  // authorise the chain. TestAsset(8) merely supplies an ID for the VM.
  auto chain = w.w->IssueCreateChainTx(net.Tx->ID(), std::vector<uint8_t>{'{', '}'}, TestAsset(8), {}, "brand", at);
  ASSERT_TRUE(chain.Err) << chain.Err.error().message();
  ExpectAllSignedBy(*chain.Tx, w.Addr());
  EXPECT_EQ(w.node->Count("platform.issueTx"), 2u);
  // The other asset was never touched.
  size_t otherAsset = 0;
  for (const auto& u : w.Held()) otherAsset += u->Asset.ID == TestAsset(2);
  EXPECT_EQ(otherAsset, 1u);
}

// Each row sets how the node behaves and lists the hooks, store change, error and number of status
// calls expected from it.
TEST(WalletTest, IssueHooksAndStoreByOutcome) {
  struct Case {
    const char* name;
    bool issueFails;
    bool otherID;
    bool statusFails;
    std::vector<std::string> statuses;
    bool assumeDecided;
    std::vector<std::string> wantHooks;
    bool wantApplied;
    // Null means that issuing must succeed.
    const Sentinel* wantErr;
    size_t wantStatusCalls;
  };
  static constexpr Sentinel errNode{"node refused"};
  // "Processing" and "Unknown" are not final, so polling goes on: two scripted answers plus the
  // default "Committed" make 3 status calls. A mismatched ID stops before any hook or status call.
  std::vector<Case> cases = {
      {"committed", false, false, false, {}, false, {"post", "confirm"}, true, nullptr, 1},
      {"processing, then committed", false, false, false, {"Processing", "Unknown"}, false, {"post", "confirm"}, true,
       nullptr, 3},
      {"issuing fails", true, false, false, {}, false, {}, false, &errNode, 0},
      {"waiting fails", false, false, true, {}, false, {"post"}, false, &errNode, 1},
      {"aborted is not applied", false, false, false, {"Aborted"}, false, {"post"}, false,
       &vms::platformvm::ErrTxAborted, 1},
      {"dropped is not applied", false, false, false, {"Dropped"}, false, {"post"}, false,
       &vms::platformvm::ErrTxDropped, 1},
      {"assume decided", false, false, false, {}, true, {"post"}, true, nullptr, 0},
      {"node names another transaction", false, true, false, {}, false, {}, false, &ErrIssuedTxIDMismatch, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    World w;
    w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
    // The sentinel is wrapped, so the later Is check also shows that the cause survives the layers
    // above.
    if (tc.issueFails) w.node->issueErr = Errorf("rpc: {}", errNode);
    w.node->replyOtherID = tc.otherID;
    if (tc.statusFails) w.node->statusErr = Errorf("rpc: {}", errNode);
    w.node->statuses.assign(tc.statuses.begin(), tc.statuses.end());
    const auto before = Snapshot(w);

    std::vector<std::string> hooks;
    // Starts as true so that the check below fails unless the handler ran and found the store
    // unchanged.
    bool appliedAtConfirm = true;
    // The short poll interval keeps the rows with several statuses quick.
    std::vector<common::Option> ops = {
        common::WithMinIssuanceTime(kNow), common::WithPollFrequency(std::chrono::milliseconds(1)),
        common::WithPostIssuanceFunc([&](const ids::ID&) { hooks.push_back("post"); }),
        common::WithConfirmationHandler([&](const common::ConfirmationReceipt& r) {
          hooks.push_back("confirm");
          EXPECT_EQ(r.ChainAlias, "P");
          EXPECT_GE(r.TotalDuration, r.IssuanceDuration);
          EXPECT_EQ(r.TotalDuration, r.IssuanceDuration + r.ConfirmationDuration);
          // Compares the store while the handler is still running, before the transaction is
          // applied.
          appliedAtConfirm = Snapshot(w) != before;
        })};
    // Skips the wait: no status call and no confirmation, yet the transaction is applied.
    if (tc.assumeDecided) ops.push_back(common::WithAssumeDecided());

    auto res = w.w->IssueCreateNetworkTx(OwnedBy(w.Addr()), ops);
    ASSERT_TRUE(res.Tx);  // the signed transaction comes back whatever happened
    EXPECT_EQ(hooks, tc.wantHooks);
    EXPECT_EQ(w.node->Count("platform.getTxStatus"), tc.wantStatusCalls);
    // Any spent input or added change alters the set of IDs, so one comparison detects both.
    EXPECT_EQ(Snapshot(w) != before, tc.wantApplied);
    if (!tc.wantHooks.empty() && tc.wantHooks.back() == "confirm") {
      EXPECT_FALSE(appliedAtConfirm);  // applied only after the handler
    }
    if (tc.wantErr == nullptr) {
      EXPECT_TRUE(res.Err) << res.Err.error().message();
      EXPECT_TRUE(w.be->GetOwner({}, res.Tx->ID()));
    } else {
      ASSERT_FALSE(res.Err);
      EXPECT_TRUE(Is(res.Err.error(), *tc.wantErr)) << res.Err.error().message();
      // The owner must stay unknown too, or a network that was never accepted could be built upon.
      EXPECT_FALSE(w.be->GetOwner({}, res.Tx->ID()));
    }
  }
}

TEST(WalletTest, BuildOrSignFailureGivesNoTx) {
  // With an empty store the build fails first, so the node must not have received a single call.
  World w;  // nothing to spend
  auto res = w.w->IssueCreateNetworkTx(OwnedBy(w.Addr()));
  EXPECT_FALSE(res.Tx);
  ASSERT_FALSE(res.Err);
  EXPECT_TRUE(Is(res.Err.error(), builder::ErrInsufficientFunds));
  EXPECT_TRUE(w.node->calls.empty());

  auto unsupported = w.w->IssueBaseTx();
  ASSERT_FALSE(unsupported.Err);
  EXPECT_EQ(unsupported.Err.error().message(), "wallet: IssueBaseTx: not supported");
}

TEST(BackendTest, OwnersFromKnownTransactions) {
  World w;
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
  // Assuming the decision applies the transaction without polling.
  std::vector<common::Option> ops = {common::WithMinIssuanceTime(kNow), common::WithAssumeDecided()};
  auto net = w.w->IssueCreateNetworkTx(secp::OutputOwners(0, 1, {w.Addr()}), ops);
  ASSERT_TRUE(net.Err);

  // A fresh backend learns the owner from the transaction map alone.
  TxMap known = {{net.Tx->ID(), net.Tx}};
  // The store is new and empty, so the owner can come only from the map.
  auto fresh = NewBackend(w.context, common::NewChainUTXOs(constants::PlatformChainID, common::NewUTXOs()), known);
  auto owner = fresh->GetOwner({}, net.Tx->ID());
  ASSERT_TRUE(owner);
  EXPECT_EQ(dynamic_cast<const secp::OutputOwners&>(**owner).Addrs, std::vector<ids::ShortID>({w.Addr()}));
  // An ID outside the map must give ErrNotFound rather than an empty owner.
  auto missing = fresh->GetOwner({}, TestTxID(5));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), database::ErrNotFound));
}

}  // namespace
}  // namespace kiv::node::wallet::chain::p
