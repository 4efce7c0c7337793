/*
 * Checks the signer against transactions made by the wallet's builder and, where the builder would
 * not produce the needed shape, by hand. The tests look at the credentials slot by slot: their
 * order, which address each signature recovers to, and which slots stay empty. A counting keychain
 * wrapped around the real one shows how often keys are called and can spoil signatures to reach
 * the length check.
 */
#include "node/wallet/chain/p/signer/signer.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "database/errors.h"
#include "node/vms/platformvm/txs/writers.h"
#include "node/wallet/chain/p/testutil/fixture.h"
#include "qeb/builder.h"
#include "strconv/quote.h"

namespace kiv::node::wallet::chain::p::signer {
namespace {

using testutil::MakeUTXO;
using testutil::OwnedBy;
using testutil::RecoverAddress;
using testutil::TestAsset;
using testutil::TestKey;
using testutil::TestTxID;
using testutil::World;
namespace secp = utxo::secp256k1fx;

constexpr uint64_t kNow = 1'700'000'000;
// Fixes the issuance time, so the fee worked out for `kNow` is the one the builder meets.
std::vector<common::Option> At() { return {common::WithMinIssuanceTime(kNow)}; }

// A keychain over real keys that counts signing calls and can hand out a
// signer whose signatures are one byte short.
class CountingKeychain final : public keychain::Keychain {
 public:
  explicit CountingKeychain(std::shared_ptr<const keychain::Keychain> inner) : inner_(std::move(inner)) {}
  const math::set::Set<ids::ShortID>& Addresses() const override { return inner_->Addresses(); }
  // Each lookup makes a new wrapper, but the count is kept in the keychain, so it adds up over all
  // signers handed out. An unknown address passes through as not found.
  std::pair<std::shared_ptr<keychain::Signer>, bool> Get(const ids::ShortID& addr) const override {
    auto [s, ok] = inner_->Get(addr);
    if (!ok) return {nullptr, false};
    return {std::make_shared<counting>(std::move(s), this), true};
  }
  // Mutable because both `Get` and the signing calls are const.
  mutable std::atomic<int> signs{0};
  bool truncate = false;

 private:
  class counting final : public keychain::Signer {
   public:
    counting(std::shared_ptr<keychain::Signer> s, const CountingKeychain* kc) : s_(std::move(s)), kc_(kc) {}
    ids::ShortID Address() const override { return s_->Address(); }
    Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override { return cut(s_->Sign(msg)); }
    Result<std::vector<uint8_t>> SignHash(std::span<const uint8_t> h) const override { return cut(s_->SignHash(h)); }

   private:
    // Counts each call whether or not it succeeded. Truncation drops the last byte, which makes 64
    // of a 65-byte signature, and leaves an error result alone.
    Result<std::vector<uint8_t>> cut(Result<std::vector<uint8_t>> r) const {
      ++kc_->signs;
      if (r && kc_->truncate) r->pop_back();
      return r;
    }
    std::shared_ptr<keychain::Signer> s_;
    // A plain pointer, so the keychain must outlive the signers it hands out.
    const CountingKeychain* kc_;
  };
  std::shared_ptr<const keychain::Keychain> inner_;
};

// Throws, and so fails the test, when the index is out of range or the credential is of another
// type.
const secp::Credential& Cred(const txs::Tx& tx, size_t i) {
  return dynamic_cast<const secp::Credential&>(*tx.Creds.at(i));
}

// Two inputs with the same owner need two credentials but only one key call, because every slot
// signs the same message and the second is filled from the cache.
TEST(SignerTest, TwoInputsOfOneAddressSignOnce) {
  World w;
  // Two UTXOs of which neither covers the fee alone.
  const uint64_t fee = testutil::FeeWithoutChange(kNow);
  ASSERT_GT(fee, 0u);
  // One unit short of the fee, which forces the builder to take both UTXOs.
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), fee - 1, OwnedBy(w.Addr())));
  w.Fund(MakeUTXO(TestTxID(2), 0, TestAsset(1), fee - 1, OwnedBy(w.Addr())));
  auto utx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), At());
  ASSERT_TRUE(utx) << utx.error().message();
  ASSERT_EQ((*utx)->Inputs().size(), 2u);

  auto kc = std::make_shared<CountingKeychain>(w.kc);
  auto tx = SignUnsigned({}, *New(kc, w.be), *utx);
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_EQ(kc->signs.load(), 1);
  ASSERT_EQ((*tx)->Creds.size(), 2u);
  ASSERT_EQ(Cred(**tx, 0).Sigs.size(), 1u);
  ASSERT_EQ(Cred(**tx, 1).Sigs.size(), 1u);
  EXPECT_EQ(Cred(**tx, 0).Sigs[0], Cred(**tx, 1).Sigs[0]);
  EXPECT_EQ(RecoverAddress((*utx)->Bytes(), Cred(**tx, 0).Sigs[0]), w.Addr());
  // The ID is the hash of the signed bytes, which start with the unsigned ones.
  EXPECT_EQ((*tx)->ID(), ids::ID(crypto::hash::ComputeHash256Array((*tx)->Bytes())));
  auto u = (*utx)->Bytes();
  ASSERT_GT((*tx)->Bytes().size(), u.size());
  EXPECT_TRUE(std::equal(u.begin(), u.end(), (*tx)->Bytes().begin()));

  // Signing again over complete credentials keeps them and calls no key.
  auto before = Cred(**tx, 0).Sigs;
  ASSERT_TRUE(New(kc, w.be)->Sign({}, **tx));
  // Still 1 from the first signing: both slots were already filled, so the second pass only reads
  // them.
  EXPECT_EQ(kc->signs.load(), 1);
  EXPECT_EQ(Cred(**tx, 0).Sigs, before);
}

TEST(SignerTest, AuthorisationCredentialComesLast) {
  // The network owner has two addresses, threshold 1; the wallet holds the
  // one that sorts second.
  World w({TestKey(1), TestKey(2)});
  w.Fund(MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr(0))));
  ids::ShortID other = TestKey(50).Address(), held = w.Addr(1);
  // Tries key 51, 52 and so on until an address sorts below the held one. In a sorted owner list,
  // index 0 then names an address with no key here, so the authorisation can be signed only
  // through index 1.
  for (uint8_t k = 51; !(other < held); ++k) other = TestKey(k).Address();

  auto net = w.w->IssueCreateNetworkTx(secp::OutputOwners(0, 1, {held, other}), At());
  ASSERT_TRUE(net.Err) << net.Err.error().message();
  auto utx = w.b->NewCreateChainTx(net.Tx->ID(), {}, TestAsset(7), {}, "brand", At());
  ASSERT_TRUE(utx) << utx.error().message();
  auto tx = SignUnsigned({}, *w.s, *utx);
  ASSERT_TRUE(tx) << tx.error().message();

  const size_t inputs = (*utx)->Inputs().size();
  // The extra credential is the authorisation's, so its index equals the number of inputs.
  ASSERT_EQ((*tx)->Creds.size(), inputs + 1);
  // The inputs may spend the network's change, owned by either key.
  for (size_t i = 0; i < inputs; ++i) {
    for (const auto& sig : Cred(**tx, i).Sigs) {
      auto a = RecoverAddress((*utx)->Bytes(), sig);
      ASSERT_TRUE(a);
      EXPECT_TRUE(w.kc->Addrs.Contains(*a));
    }
  }
  const auto& auth = Cred(**tx, inputs);
  ASSERT_EQ(auth.Sigs.size(), 1u);
  EXPECT_EQ(RecoverAddress((*utx)->Bytes(), auth.Sigs[0]), held);
}

// An input whose UTXO is unknown is not an error: signing succeeds and leaves the slot empty for
// someone else to fill.
TEST(SignerTest, MissingUTXOLeavesSlotsUnsigned) {
  World w;
  auto u = MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr()));
  w.Fund(u);
  auto utx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), At());
  ASSERT_TRUE(utx);
  // Removed only after building, because the builder needs the UTXO to choose it as an input while
  // the signer must fail to find it.
  ASSERT_TRUE(w.store->RemoveUTXO({}, constants::PlatformChainID, constants::PlatformChainID, u->UTXOID.InputID()));
  auto tx = SignUnsigned({}, *w.s, *utx);
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_EQ((*tx)->Creds.size(), 1u);
  // The slot exists even so, as the count comes from the input's own indices and not from the
  // missing UTXO.
  ASSERT_EQ(Cred(**tx, 0).Sigs.size(), 1u);
  EXPECT_EQ(Cred(**tx, 0).Sigs[0], emptySig);
}

TEST(SignerTest, Failures) {
  World w;
  auto u = MakeUTXO(TestTxID(1), 0, TestAsset(1), 5000, OwnedBy(w.Addr()));
  w.Fund(u);
  // Builds the spend by hand so that the signature indices can be chosen freely, including ones
  // that do not fit the owner.
  auto spendWith = [&](std::vector<uint32_t> sigs) {
    auto in = std::make_shared<secp::TransferInput>();
    in->Amt = 5000;
    in->Input.SigIndices = std::move(sigs);
    txs::BaseTxFields base{.NetworkID = 1, .BlockchainID = constants::PlatformChainID, .Outs = {}, .Ins = {}, .Memo = {}};
    base.Ins.push_back(utxo::TransferableInput{.UTXOID = u->UTXOID, .Asset = u->Asset, .FxID = {}, .In = in});
    secp::OutputOwners owner = OwnedBy(w.Addr());
    return *txs::NewCreateNetworkTx(base, constants::PrimaryNetworkID, &owner, {}, {}, ids::Empty, {});
  };

  // The owner has a single address, so 0 is the only valid index and 1 is the first one out of
  // range.
  auto past = SignUnsigned({}, *w.s, spendWith({1}));
  ASSERT_FALSE(past);
  EXPECT_TRUE(Is(past.error(), ErrInvalidUTXOSigIndex));
  EXPECT_EQ(past.error().message(), "invalid UTXO signature index");

  // A signature of the wrong length is refused, never half-copied.
  auto kc = std::make_shared<CountingKeychain>(w.kc);
  kc->truncate = true;
  // Signed through `Sign` on a local transaction, since `SignUnsigned` returns only the error and
  // the credentials could not be inspected afterwards.
  txs::Tx tx;
  tx.Unsigned = spendWith({0});
  auto shortSig = New(kc, w.be)->Sign({}, tx);
  ASSERT_FALSE(shortSig);
  EXPECT_EQ(shortSig.error().message(), "problem signing tx: signature is 64 bytes, want 65");
  // The credential was created and sized before the key was called, so the slot is there and still
  // empty.
  EXPECT_EQ(Cred(tx, 0).Sigs[0], emptySig);

  // A chain in a network the backend does not know.
  ids::ID net = TestAsset(99);
  auto authIn = secp::Input({0});
  // Without inputs the first stage has nothing to look up, so the owner lookup is what fails.
  txs::BaseTxFields base{.NetworkID = 1, .BlockchainID = constants::PlatformChainID, .Outs = {}, .Ins = {}, .Memo = {}};
  auto chain = *txs::NewCreateChainTx(base, net, "c", TestAsset(7), {}, {}, &authIn);
  auto unknown = SignUnsigned({}, *w.s, chain);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "failed to fetch owner for " + strconv::Quote(net.String()) + ": not found");
  // The added text must not hide the cause: callers can still test for the not-found error.
  EXPECT_TRUE(Is(unknown.error(), database::ErrNotFound));

  // Kinds without a signing rule.
  qeb::Builder qb(64);
  qeb::ObjectBuilder o = qb.StartObject(9);
  // Only the kind is written, which is enough because the visitor refuses this kind without
  // reading the transaction.
  o.SetUint8(txs::offKind, txs::kindAdvanceTime);
  o.FinishAsRoot();
  auto storage = std::make_shared<const std::vector<uint8_t>>(*qb.FinishAndRelease());
  auto advance = std::make_shared<txs::AdvanceTimeTx>(storage, *qeb::Parse(*storage));
  auto unsupported = SignUnsigned({}, *w.s, advance);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "unsupported tx type");
}

}  // namespace
}  // namespace kiv::node::wallet::chain::p::signer
