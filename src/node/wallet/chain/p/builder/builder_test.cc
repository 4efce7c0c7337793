/*
 * Checks coin selection, fee arithmetic and authorisation by building platform-chain transactions
 * in a test World and comparing exact amounts, orderings and error texts. A test funds a World
 * with UTXOs, calls the builder with issuance time pinned to kNow, then reads inputs and outputs
 * back from the result. Tests that need an existing network first issue its creation through the
 * wallet, because the chain transaction that follows looks up that network's owner and authorises
 * against it. The spend tests go below the public interface, calling the concrete class with stake
 * and burn amounts directly.
 */
#include "node/wallet/chain/p/builder/builder.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/errors.h"
#include "math/safe_math.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "node/vms/platformvm/txs/layout.h"
#include "node/wallet/chain/p/testutil/fixture.h"
#include "strconv/quote.h"

namespace kiv::node::wallet::chain::p::builder {
namespace {

using testutil::MakeUTXO;
using testutil::OwnedBy;
using testutil::TestAsset;
using testutil::TestTxID;
using testutil::World;
namespace secp = utxo::secp256k1fx;

// Every lock time in these tests is placed relative to this instant, so kNow itself counts as
// unlocked and kNow + 1 as still locked.
constexpr uint64_t kNow = 1'700'000'000;
// Gas of one secp256k1 output with one address at weights (1,1,1,1).
constexpr uint64_t kChangeOutputGas = 60 + 20 + 1;

// Pins the builder's idea of now; the lock boundaries tested here would otherwise depend on when
// the test runs.
std::vector<common::Option> At(uint64_t t) { return {common::WithMinIssuanceTime(t)}; }

// The fee of a network creation with one input and no change output, the baseline from which the
// amounts below are offset.
uint64_t FeeWithoutChange() { return testutil::FeeWithoutChange(kNow); }

// Walks the funded amount across the points where the outcome changes. Change is returned only if
// something remains after paying for the change output itself, so a small excess is burnt as extra
// fee.
TEST(BuilderTest, FeeAndChangeBoundaries) {
  const uint64_t fee = FeeWithoutChange();
  // Keeps the subtraction in the "five short" case from wrapping around and makes sure the fee is
  // not trivially small.
  ASSERT_GT(fee, 100u);
  struct Case {
    const char* name;
    uint64_t amount;
    uint64_t ownerLocktime;
    bool noAddresses;
    size_t wantOutputs;  // on success
    uint64_t wantChange;
    std::string wantErr;  // empty for success
  };
  const std::string asset = strconv::Quote(TestAsset(1).String());
  // With a gas price of 1, a change output costs 81. Funding fee + 81 leaves 81 - 81 = 0, so no
  // output is written; fee + 82 leaves 1, which is. A locked UTXO adds no input, so the shortfall
  // leaves out the input's own 363 gas (161 bandwidth + 1 read + 1 write + 200 compute) and is fee
  // - 363 rather than fee.
  std::vector<Case> cases = {
      {"exactly the fee", fee, 0, false, 0, 0, ""},
      {"the fee with change: no change either", fee + kChangeOutputGas, 0, false, 0, 0, ""},
      {"one unit more than the fee with change", fee + kChangeOutputGas + 1, 0, false, 1, 1, ""},
      {"five short", fee - 5, 0, false, 0, 0,
       "insufficient funds: provided UTXOs needed 5 more nKIV (" + asset + ")"},
      {"owner lock time equal to now", fee, kNow, false, 0, 0, ""},
      {"owner lock time after now", fee, kNow + 1, false, 0, 0,
       "insufficient funds: provided UTXOs needed " + std::to_string(fee - 363) + " more nKIV (" + asset + ")"},
      {"no change address", fee, 0, true, 0, 0, "no possible change address"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    World w;
    w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), tc.amount, OwnedBy(w.Addr(), tc.ownerLocktime)));
    std::vector<common::Option> ops = At(kNow);
    // An empty address set replaces the wallet's own, leaving nobody to own change. It also leaves
    // no UTXO spendable, yet the expected error is the missing change address, so that must be
    // reported ahead of the shortage of funds.
    if (tc.noAddresses) ops.push_back(common::WithCustomAddresses(math::set::NewSet<ids::ShortID>()));
    auto tx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), ops);
    if (!tc.wantErr.empty()) {
      ASSERT_FALSE(tx);
      EXPECT_EQ(tx.error().message(), tc.wantErr);
      if (tc.wantErr.starts_with("insufficient")) {
        // The message carries the amounts, but callers match on the sentinel, so both are checked.
        EXPECT_TRUE(Is(tx.error(), ErrInsufficientFunds));
      }
      if (tc.noAddresses) {
        EXPECT_TRUE(Is(tx.error(), ErrNoChangeAddress));
      }
      continue;
    }
    ASSERT_TRUE(tx) << tx.error().message();
    auto outs = (*tx)->Outputs();
    ASSERT_EQ(outs.size(), tc.wantOutputs);
    if (!outs.empty()) {
      EXPECT_EQ(outs[0].Out->Amount(), tc.wantChange);
      EXPECT_EQ(outs[0].Asset.ID, TestAsset(1));
    }
    // One input is expected even when there is no change, since the single UTXO pays the whole
    // fee.
    EXPECT_EQ((*tx)->Inputs().size(), 1u);
  }
}

// The fee of each transaction the tool issues, worked out by hand from the
// complexity tables rather than by the builder, so that an overcharge fails.
TEST(BuilderTest, FeesOfTheToolsTransactions) {
  // Weights (bandwidth, reads, writes, compute) and gas price.
  World w({testutil::TestKey(1)}, {{1, 1000, 1000, 4}}, 3);
  // A single large UTXO fixes the input count at one, which the hand-worked sums below rely on.
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
  // The fee is whatever the inputs hold beyond the outputs. Amounts are added without regard to
  // asset, which works here because only one asset is funded.
  auto burnt = [](const txs::spendingTx& tx) {
    uint64_t in = 0, out = 0;
    for (const auto& i : tx.Inputs()) in += i.In->Amount();
    for (const auto& o : tx.Outputs()) out += o.Out->Amount();
    return in - out;
  };

  // CreateNetworkTx, owner of one address, one input of one signature, one
  // change output of one address, no memo:
  //   intrinsic        (62, 0, 1, 0)
  //   owner            (16 + 20 = 36, 0, 0, 0)
  //   input            (76 + 16 + 69 = 161, 1, 1, 200)
  //   change output    (36 + 24 + 20 = 80, 0, 1, 0)
  //   sum              (339, 1, 3, 200)
  //   gas = 339*1 + 1*1000 + 3*1000 + 200*4 = 5,139; fee = 5,139 * 3 = 15,417.
  auto net = w.w->IssueCreateNetworkTx(OwnedBy(w.Addr()), At(kNow));
  // Issued rather than just built: the next transaction needs this one's change as its input and
  // its ID as the network to act for.
  ASSERT_TRUE(net.Err) << net.Err.error().message();
  auto* cn = dynamic_cast<const txs::CreateNetworkTx*>(net.Tx->Unsigned.get());
  ASSERT_NE(cn, nullptr);
  ASSERT_EQ(cn->Inputs().size(), 1u);
  ASSERT_EQ(cn->Outputs().size(), 1u);
  EXPECT_EQ(burnt(*cn), 15'417u);
  // The change must be 984,583. Together with the burnt amount this shows that nothing was lost or
  // paid elsewhere.
  EXPECT_EQ(cn->Outputs()[0].Out->Amount(), 1'000'000u - 15'417u);

  // CreateChainTx in that network, spending its change (984,583): name
  // "brand" (5 bytes), two fx IDs (64), genesis "{}" (2), no memo, an
  // authorisation of one signature index, one input, one change output:
  //   intrinsic        (58 + 82 = 140, 3, 1, 0)
  //   name, fx, genesis(5 + 64 + 2 = 71, 0, 0, 0)
  //   authorisation    (8 + 69 = 77, 0, 0, 200)
  //   input            (161, 1, 1, 200)
  //   change output    (80, 0, 1, 0)
  //   sum              (529, 4, 3, 400)
  //   gas = 529 + 4*1000 + 3*1000 + 400*4 = 9,129; fee = 9,129 * 3 = 27,387.
  std::vector<uint8_t> genesis = {'{', '}'};
  // The signature index in the authorisation is charged in addition to the input's own signature,
  // which is why compute is 400 here and not 200.
  auto tx = w.b->NewCreateChainTx(net.Tx->ID(), genesis, TestAsset(7), {TestAsset(5), TestAsset(2)}, "brand",
                                  At(kNow));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_EQ((*tx)->Inputs().size(), 1u);
  ASSERT_EQ((*tx)->Outputs().size(), 1u);
  EXPECT_EQ(burnt(**tx), 27'387u);
  // Both fees come out of the original million: 1,000,000 - 15,417 - 27,387 = 957,196.
  EXPECT_EQ((*tx)->Outputs()[0].Out->Amount(), 1'000'000u - 15'417u - 27'387u);
}

// Every extra input raises the fee by its own complexity, so selection has to stop as soon as the
// running fee is covered; going on would overcharge the user.
TEST(BuilderTest, FirstCoveringUTXOStopsSelection) {
  const uint64_t fee = FeeWithoutChange();
  {
    World w;
    // Five UTXOs are offered and any one of them covers the fee ten times over.
    for (uint32_t i = 0; i < 5; ++i) w.Fund(MakeUTXO(TestTxID(i), 0, TestAsset(1), 10 * fee, OwnedBy(w.Addr())));
    auto tx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), At(kNow));
    ASSERT_TRUE(tx) << tx.error().message();
    EXPECT_EQ((*tx)->Inputs().size(), 1u);
  }
  {
    // Each covers well over half the fee: two are needed, never three.
    World w;
    // A second input adds 363 to the fee, making fee + 363 the target for two. Each UTXO holds
    // just over half of that, so one falls short and two exceed the target by 1 or 2 units, too
    // little to pay for a change output.
    for (uint32_t i = 0; i < 5; ++i) w.Fund(MakeUTXO(TestTxID(i), 0, TestAsset(1), (fee + 363) / 2 + 1, OwnedBy(w.Addr())));
    auto tx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), At(kNow));
    ASSERT_TRUE(tx) << tx.error().message();
    EXPECT_EQ((*tx)->Inputs().size(), 2u);
  }
}

TEST(BuilderTest, SkipsWhatTheWalletCannotSpend) {
  const uint64_t fee = FeeWithoutChange();
  World w;
  ids::ShortID stranger = testutil::TestKey(9).Address();
  // Stake-locked past now, another asset, another owner: none is spent.
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 100 * fee, OwnedBy(w.Addr()), kNow + 1));
  // These UTXOs hold 100 times the fee, so a failure can only come from their being skipped, not
  // from their size.
  w.Fund(MakeUTXO(TestTxID(2), 0, TestAsset(2), 100 * fee, OwnedBy(w.Addr())));
  w.Fund(MakeUTXO(TestTxID(3), 0, TestAsset(1), 100 * fee, OwnedBy(stranger)));
  auto tx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), At(kNow));
  ASSERT_FALSE(tx);
  EXPECT_TRUE(Is(tx.error(), ErrInsufficientFunds));

  // A stake lock that has ended is spendable, and its input is written plain.
  w.Fund(MakeUTXO(TestTxID(4), 0, TestAsset(1), 2 * fee, OwnedBy(w.Addr()), kNow));
  // The same call now succeeds with only the new UTXO added. Its lock time equals kNow, which
  // shows that a stake lock ends at its lock time and not one second later.
  tx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), At(kNow));
  ASSERT_TRUE(tx) << tx.error().message();
  auto ins = (*tx)->Inputs();
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0].UTXOID.TxID, TestTxID(4));
  // The cast would give null if the input were still wrapped as a stake-locked one.
  EXPECT_NE(dynamic_cast<const secp::TransferInput*>(ins[0].In.get()), nullptr);
}

TEST(BuilderTest, InputsAscendingAndOwnerSorted) {
  World w;
  // Small UTXOs so that every one is needed, in whatever order the store lists them.
  for (uint32_t i = 0; i < 8; ++i) w.Fund(MakeUTXO(TestTxID(100 - i), i, TestAsset(1), 400, OwnedBy(w.Addr())));
  ids::ShortID a = testutil::TestKey(20).Address(), b = testutil::TestKey(21).Address();
  // The larger address is passed first, so the ascending order checked below differs from the
  // order given.
  secp::OutputOwners owner(0, 1, {std::max(a, b), std::min(a, b)});
  auto tx = w.b->NewCreateNetworkTx(owner, At(kNow));
  ASSERT_TRUE(tx) << tx.error().message();
  auto ins = (*tx)->Inputs();
  // With fewer than two inputs the ordering loop would compare nothing and pass.
  ASSERT_GE(ins.size(), 2u);
  // Strictly less, so a UTXO spent twice would fail as well as a misplaced one.
  for (size_t i = 1; i < ins.size(); ++i) EXPECT_LT(ins[i - 1].Compare(ins[i]), 0);
  auto written = (*tx)->Owner();
  ASSERT_EQ(written->Addrs.size(), 2u);
  EXPECT_LT(written->Addrs[0], written->Addrs[1]);
  EXPECT_EQ(written->Threshold, 1u);
}

TEST(BuilderTest, CreateChainWritesFxIDsAscendingAndAuthorises) {
  World w;
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
  // The network owner: two addresses, threshold 1, the wallet holds one.
  ids::ShortID other = testutil::TestKey(30).Address();
  auto net = w.w->IssueCreateNetworkTx(secp::OutputOwners(0, 1, {other, w.Addr()}), At(kNow));
  ASSERT_TRUE(net.Err) << net.Err.error().message();

  // Given in descending order so that the written list must differ from the argument.
  std::vector<ids::ID> fx = {TestAsset(9), TestAsset(5), TestAsset(2)};
  std::vector<uint8_t> genesis = {'{', '}'};
  auto tx = w.b->NewCreateChainTx(net.Tx->ID(), genesis, TestAsset(7), fx, "brand", At(kNow));
  ASSERT_TRUE(tx) << tx.error().message();
  // Reads the list from the serialised message itself, with 32 bytes per ID, so the check covers
  // what is actually written.
  auto list = (*tx)->message().Root().ListStride(txs::offCreateChainFxIDs, 32);
  ASSERT_EQ(list.length(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    auto e = list.Element(i, 32);
    EXPECT_EQ(ids::ID(*ids::ToID(e)), std::vector<ids::ID>({TestAsset(2), TestAsset(5), TestAsset(9)})[i]);
  }
  // Keeps the record in a local because the cast pointer below refers into it.
  auto authRecord = (*tx)->ChainAuth();
  auto* auth = dynamic_cast<const secp::Input*>(authRecord.get());
  ASSERT_NE(auth, nullptr);
  // Owner addresses are written sorted; the index points at the wallet's.
  uint32_t want = w.Addr() < other ? 0 : 1;
  EXPECT_EQ(auth->SigIndices, std::vector<uint32_t>({want}));
  // A network is identified by the ID of the transaction that created it.
  EXPECT_EQ((*tx)->ChainID(), net.Tx->ID());
}

// Covers the two ways authorisation fails: the owner cannot be found, or it is found but the
// wallet cannot meet its threshold.
TEST(BuilderTest, AuthorizeFailures) {
  World w;
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
  ids::ID unknown = TestAsset(77);
  auto tx = w.b->NewCreateChainTx(unknown, {}, TestAsset(7), {}, "x", At(kNow));
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message(), "failed to fetch owner for " + strconv::Quote(unknown.String()) + ": not found");
  // The added context must wrap the backend's error, so that callers can still recognise it as not
  // found.
  EXPECT_TRUE(Is(tx.error(), database::ErrNotFound));

  // A network the wallet holds too few keys of.
  auto net = w.w->IssueCreateNetworkTx(
      secp::OutputOwners(0, 2, {w.Addr(), testutil::TestKey(40).Address()}), At(kNow));
  ASSERT_TRUE(net.Err) << net.Err.error().message();
  // The owner needs two signatures and the wallet can give one. The wallet has ample funds, so the
  // authorisation is what fails.
  tx = w.b->NewCreateChainTx(net.Tx->ID(), {}, TestAsset(7), {}, "x", At(kNow));
  ASSERT_FALSE(tx);
  EXPECT_TRUE(Is(tx.error(), ErrInsufficientAuthorization));
}

TEST(BuilderTest, GetBalance) {
  World w;
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 10, OwnedBy(w.Addr())));
  w.Fund(MakeUTXO(TestTxID(2), 0, TestAsset(1), 20, OwnedBy(w.Addr()), kNow + 1));  // still locked
  w.Fund(MakeUTXO(TestTxID(3), 0, TestAsset(2), 5, OwnedBy(w.Addr())));
  w.Fund(MakeUTXO(TestTxID(4), 0, TestAsset(1), 1000, OwnedBy(testutil::TestKey(9).Address())));
  // Only the first and third UTXOs count. The second is locked for one more second and the fourth
  // belongs to another key.
  auto bal = w.b->GetBalance(At(kNow));
  ASSERT_TRUE(bal);
  EXPECT_EQ((*bal)[TestAsset(1)], 10u);
  EXPECT_EQ((*bal)[TestAsset(2)], 5u);
  std::vector<common::Option> withLocked = {common::WithMinIssuanceTime(kNow), common::WithStakeableLocked()};
  // Allowing stake-locked outputs adds the 20, giving 10 + 20 = 30; the stranger's 1000 stays
  // excluded.
  EXPECT_EQ((*w.b->GetBalance(withLocked))[TestAsset(1)], 30u);

  // Added to the 10 already held, this passes the 64-bit maximum. The balance must fail rather
  // than wrap to a small number.
  w.Fund(MakeUTXO(TestTxID(5), 0, TestAsset(1), std::numeric_limits<uint64_t>::max(), OwnedBy(w.Addr())));
  auto over = w.b->GetBalance(At(kNow));
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), math::ErrOverflow));

  // A fresh World, since the first one would already fail on the overflow.
  World m;
  auto mint = std::make_shared<utxo::UTXO>();
  mint->UTXOID = utxo::UTXOID(TestTxID(6), 0);
  mint->Asset.ID = TestAsset(1);
  // A mint output carries no transferable amount. Meeting one is an error for the whole balance,
  // not something silently left out.
  mint->Out = std::make_shared<secp::MintOutput>();
  m.Fund(mint);
  auto bad = m.b->GetBalance(At(kNow));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown output type");
}

TEST(BuilderTest, FeeOverflowFails) {
  World w;
  // Changes a copy, so the World's own context keeps its normal price.
  auto c = std::make_shared<p::builder::Context>(w.context ? *w.context : p::builder::Context{});
  c->GasPrice = std::numeric_limits<uint64_t>::max();
  // Shares the World's addresses and backend, leaving the gas price as the only difference. Any
  // gas above 1 times the maximum price overflows.
  auto b = New(w.kc->Addrs, c, w.be);
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
  auto tx = b->NewCreateNetworkTx(OwnedBy(w.Addr()), At(kNow));
  ASSERT_FALSE(tx);
  EXPECT_TRUE(Is(tx.error(), math::ErrOverflow));
}

TEST(BuilderTest, SpendStakesAndBurns) {
  const uint64_t t = kNow;
  auto o = common::NewOptions(At(t));
  const auto& base = vms::platformvm::txs::fee::IntrinsicBaseTxComplexities;
  // Gives 0 for a plain output, so locked and unlocked outputs can be told apart by one number.
  auto lockOf = [](const utxo::TransferableOutput& out) -> uint64_t {
    auto* lo = dynamic_cast<const vms::platformvm::stakeable::LockOut*>(out.Out.get());
    return lo == nullptr ? 0 : lo->Locktime;
  };

  {
    // Locked funds stake first and stay locked, staked part and rest alike.
    World w;
    w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1000, OwnedBy(w.Addr()), t + 100));
    w.Fund(MakeUTXO(TestTxID(2), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
    // spend is not part of the Builder interface, hence the cast to the concrete class.
    auto& b = static_cast<const builder&>(*w.b);
    // The 1000 locked units cover the stake of 600 and return 400. The fee has to come from the
    // second, unlocked UTXO, which explains the two inputs.
    AmountMap burn, stake = {{TestAsset(1), 600}};
    auto r = b.spend(burn, stake, 0, base, nullptr, o);
    ASSERT_TRUE(r) << r.error().message();
    // spend counts the map down in place, so zero means that the whole stake was met.
    EXPECT_EQ(stake[TestAsset(1)], 0u);
    ASSERT_EQ(r->stakeOutputs.size(), 1u);
    EXPECT_EQ(r->stakeOutputs[0].Out->Amount(), 600u);
    EXPECT_EQ(lockOf(r->stakeOutputs[0]), t + 100);
    // One is the locked remainder of 400, the other the unlocked rest after the fee. They cannot
    // be merged because their lock times differ.
    ASSERT_EQ(r->changeOutputs.size(), 2u);
    uint64_t lockedChange = 0;
    for (const auto& c : r->changeOutputs) {
      if (lockOf(c) == t + 100) lockedChange += c.Out->Amount();
    }
    EXPECT_EQ(lockedChange, 400u);
    ASSERT_EQ(r->inputs.size(), 2u);
  }
  {
    // Unlocked funds of another asset: staked to the change owner, rest returned.
    World w;
    w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(2), 80, OwnedBy(w.Addr())));
    w.Fund(MakeUTXO(TestTxID(2), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
    auto& b = static_cast<const builder&>(*w.b);
    AmountMap burn, stake = {{TestAsset(2), 50}};
    // A null owner override makes the change owner hold the staked output too.
    auto r = b.spend(burn, stake, 0, base, nullptr, o);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->stakeOutputs.size(), 1u);
    EXPECT_EQ(r->stakeOutputs[0].Out->Amount(), 50u);
    EXPECT_EQ(r->stakeOutputs[0].Asset.ID, TestAsset(2));
    uint64_t otherChange = 0;
    for (const auto& c : r->changeOutputs) {
      // The fee asset returns change as well, so the sum is limited to the staked asset: 80 - 50 =
      // 30.
      if (c.Asset.ID == TestAsset(2)) otherChange += c.Out->Amount();
    }
    EXPECT_EQ(otherChange, 30u);
  }
  const std::string asset2 = strconv::Quote(TestAsset(2).String());
  struct Short {
    AmountMap burn, stake;
    std::string want;
  };
  // Each World holds 80 units of the asset, so staking 500 lacks 420 and burning 100 lacks 20. The
  // fee asset is plentiful, which keeps a fee shortage from being reported instead.
  std::vector<Short> shorts = {
      {{}, {{TestAsset(2), 500}}, "insufficient funds: provided UTXOs need 420 more units of asset " + asset2 +
                                      " to stake"},
      {{{TestAsset(2), 100}}, {}, "insufficient funds: provided UTXOs need 20 more units of asset " + asset2},
  };
  // Taken by non-const reference because spend modifies both maps.
  for (auto& tc : shorts) {
    World w;
    w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(2), 80, OwnedBy(w.Addr())));
    w.Fund(MakeUTXO(TestTxID(2), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr())));
    auto& b = static_cast<const builder&>(*w.b);
    auto r = b.spend(tc.burn, tc.stake, 0, base, nullptr, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), tc.want);
    EXPECT_TRUE(Is(r.error(), ErrInsufficientFunds));
  }
}

// Operations the concrete builder does not override fall back to the base class, which returns an
// error naming the method instead of a null transaction.
TEST(BuilderTest, UndefinedOperationsSayNotSupported) {
  World w;
  auto r = w.b->NewBaseTx();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotSupported));
  EXPECT_EQ(r.error().message(), "builder: NewBaseTx: not supported");
}

}  // namespace
}  // namespace kiv::node::wallet::chain::p::builder
