// Acceptance and signing of the kinds the tool never builds, over messages
// written here with the envelope writers.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "node/vms/platformvm/txs/helpers.h"
#include "node/vms/platformvm/txs/layout.h"
#include "node/vms/platformvm/txs/spending.h"
#include "node/wallet/chain/p/testutil/fixture.h"
#include "qeb/builder.h"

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

// Closes the message in `b` and wraps it as a `T`. Parsing runs over the shared vector and the
// same vector goes to the record, so the bytes do not depend on `b`, which is a local of the
// calling helper.
template <class T>
std::shared_ptr<T> finish(qeb::Builder& b) {
  auto storage = std::make_shared<const std::vector<uint8_t>>(*b.FinishAndRelease());
  return std::make_shared<T>(storage, *qeb::Parse(*storage));
}

// An output with one owner, on the same asset as the UTXOs these tests fund.
utxo::TransferableOutput Out(uint64_t amount, const ids::ShortID& to) {
  auto o = std::make_shared<secp::TransferOutput>();
  o->Amt = amount;
  o->OutputOwners = OwnedBy(to);
  return utxo::TransferableOutput{.Asset = {TestAsset(1)}, .FxID = {}, .Out = o};
}

// Spends `u` with a single signature slot, which points at address 0 of its owner. The tests pass
// the UTXO's full amount.
utxo::TransferableInput In(const common::UTXOPtr& u, uint64_t amount) {
  auto in = std::make_shared<secp::TransferInput>();
  in->Amt = amount;
  in->Input.SigIndices = {0};
  return utxo::TransferableInput{.UTXOID = u->UTXOID, .Asset = u->Asset, .FxID = {}, .In = in};
}

// Builds an ownership transfer of `chain` to `owner`. `auth` carries the indices into the current
// owner's addresses, not into those of the new `owner`. The lists are written before the object is
// started, because the object refers to them by the positions and counts that the writers return.
std::shared_ptr<txs::TransferChainOwnershipTx> Transfer(const txs::BaseTxFields& base, const ids::ID& chain,
                                                        const secp::OutputOwners& owner, const secp::Input& auth) {
  qeb::Builder b(1024);
  auto sp = txs::writeSpending(b, base);
  auto own = txs::writeOwner(b, &owner);
  auto au = txs::writeAuth(b, &auth);
  qeb::ObjectBuilder o = b.StartObject(txs::sizeTransferChainOwnership);
  txs::setEnvelope(o, txs::kindTransferChainOwnership, base, *sp);
  txs::setID(o, txs::offTransferChain, chain);
  o.SetList(txs::offTransferChainAuth, au->first, au->second);
  txs::setOwner(o, txs::offTransferOwnerThreshold, txs::offTransferOwnerLocktime, txs::offTransferOwnerAddrs, *own);
  o.FinishAsRoot();
  return finish<txs::TransferChainOwnershipTx>(b);
}

std::shared_ptr<txs::ExportTx> Export(const txs::BaseTxFields& base, const ids::ID& dest,
                                      const std::vector<utxo::TransferableOutput>& exported) {
  qeb::Builder b(2048);
  auto sp = txs::writeSpending(b, base);
  // The exported outputs go through the same spending writer by way of a second set of fields.
  // Only the positions of its outputs and addresses are used; the envelope's own lists stay in
  // `sp`.
  txs::BaseTxFields ex;
  ex.Outs = exported;
  auto ep = txs::writeSpending(b, ex);
  qeb::ObjectBuilder o = b.StartObject(txs::sizeExport);
  txs::setEnvelope(o, txs::kindExport, base, *sp);
  txs::setID(o, txs::offExportDestChain, dest);
  o.SetList(txs::offExportOutputs, ep->outsOff, ep->outsCount);
  o.SetList(txs::offExportAddrs, ep->addrOff, ep->addrCount);
  o.FinishAsRoot();
  return finish<txs::ExportTx>(b);
}

// Writes the envelope and nothing of the kind's own fields. That is enough here, since the signer
// treats this kind as inputs only and reads just the input list.
std::shared_ptr<txs::RegisterL1ValidatorTx> Register(const txs::BaseTxFields& base) {
  qeb::Builder b(1024);
  auto sp = txs::writeSpending(b, base);
  qeb::ObjectBuilder o = b.StartObject(txs::sizeRegisterL1Validator);
  txs::setEnvelope(o, txs::kindRegisterL1Validator, base, *sp);
  o.FinishAsRoot();
  return finish<txs::RegisterL1ValidatorTx>(b);
}

// Holds 1000 and 500 and spends the first into an output of 900. Acceptance must remove exactly
// the UTXO named as input, leave the other one and add the new output at index 0 under the
// transaction's ID, which makes two held UTXOs again.
TEST(KindsTest, RegisterL1ValidatorSpendsItsInputs) {
  World w;
  auto spent = MakeUTXO(TestTxID(1), 0, TestAsset(1), 1000, OwnedBy(w.Addr()));
  auto kept = MakeUTXO(TestTxID(2), 0, TestAsset(1), 500, OwnedBy(w.Addr()));
  w.Fund(spent);
  w.Fund(kept);
  txs::BaseTxFields base{.NetworkID = 1, .BlockchainID = constants::PlatformChainID,
                         .Outs = {Out(900, w.Addr())}, .Ins = {In(spent, 1000)}, .Memo = {}};
  auto tx = signer::SignUnsigned({}, *w.s, Register(base));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE(w.be->AcceptTx({}, **tx));

  EXPECT_FALSE(w.be->GetUTXO({}, constants::PlatformChainID, spent->UTXOID.InputID()));
  EXPECT_TRUE(w.be->GetUTXO({}, constants::PlatformChainID, kept->UTXOID.InputID()));
  EXPECT_TRUE(w.be->GetUTXO({}, constants::PlatformChainID, utxo::UTXOID((*tx)->ID(), 0).InputID()));
  EXPECT_EQ(w.Held().size(), 2u);
}

// Imported inputs take the same route as exported outputs: a second spending block, from which the
// input list and the signature index list are linked. Both are needed, as the slots of an imported
// input are read from its indices.
std::shared_ptr<txs::ImportTx> Import(const txs::BaseTxFields& base, const ids::ID& source,
                                      const std::vector<utxo::TransferableInput>& imported) {
  qeb::Builder b(2048);
  auto sp = txs::writeSpending(b, base);
  txs::BaseTxFields im;
  im.Ins = imported;
  auto ip = txs::writeSpending(b, im);
  qeb::ObjectBuilder o = b.StartObject(txs::sizeImport);
  txs::setEnvelope(o, txs::kindImport, base, *sp);
  txs::setID(o, txs::offImportSourceChain, source);
  o.SetList(txs::offImportInputs, ip->insOff, ip->insCount);
  o.SetList(txs::offImportSigIndices, ip->sigOff, ip->sigCount);
  o.FinishAsRoot();
  return finish<txs::ImportTx>(b);
}

// Combines 1000 from the platform chain with 700 from the source chain into one output of 1500.
// The two inputs live in different places in the store, so both signing and removal have to look
// up each one under its own chain.
TEST(KindsTest, ImportSignsAndSpendsUnderItsSourceChain) {
  World w;
  auto own = MakeUTXO(TestTxID(1), 0, TestAsset(1), 1000, OwnedBy(w.Addr()));
  auto fromX = MakeUTXO(TestTxID(2), 0, TestAsset(1), 700, OwnedBy(w.Addr()));
  w.Fund(own);
  // Filed under the source and destination pair, not through the wallet's usual funding. If the
  // signer looked for it under the platform chain, it would not be found and its slot would stay
  // empty.
  ASSERT_TRUE(w.store->AddUTXO({}, ids::XChainID, constants::PlatformChainID, fromX));
  txs::BaseTxFields base{.NetworkID = 1, .BlockchainID = constants::PlatformChainID,
                         .Outs = {Out(1500, w.Addr())}, .Ins = {In(own, 1000)}, .Memo = {}};
  auto utx = Import(base, ids::XChainID, {In(fromX, 700)});
  auto tx = signer::SignUnsigned({}, *w.s, utx);
  ASSERT_TRUE(tx) << tx.error().message();
  // The envelope's input first, then the imported one, each signed.
  ASSERT_EQ((*tx)->Creds.size(), 2u);
  for (const auto& c : (*tx)->Creds) {
    const auto& cred = dynamic_cast<const secp::Credential&>(*c);
    ASSERT_EQ(cred.Sigs.size(), 1u);
    EXPECT_EQ(RecoverAddress(utx->Bytes(), cred.Sigs[0]), w.Addr());
  }

  ASSERT_TRUE(w.be->AcceptTx({}, **tx));
  // Removal has to reach the source chain's pair as well. The own input is covered by the count
  // below, where only the new output remains.
  EXPECT_FALSE(w.store->GetUTXO({}, ids::XChainID, constants::PlatformChainID, fromX->UTXOID.InputID()));
  auto held = w.Held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->UTXOID.TxID, (*tx)->ID());
}

// Splits the outputs of one transaction between two destinations: 100 and 200 stay on the platform
// chain, while 300 must be stored for the other chain and must not appear among the held UTXOs.
TEST(KindsTest, ExportFilesItsOutputsUnderTheDestination) {
  World w;
  auto u = MakeUTXO(TestTxID(1), 0, TestAsset(1), 1000, OwnedBy(w.Addr()));
  w.Fund(u);
  txs::BaseTxFields base{.NetworkID = 1, .BlockchainID = constants::PlatformChainID,
                         .Outs = {Out(100, w.Addr()), Out(200, w.Addr())}, .Ins = {In(u, 1000)}, .Memo = {}};
  auto tx = signer::SignUnsigned({}, *w.s, Export(base, ids::XChainID, {Out(300, w.Addr())}));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE(w.be->AcceptTx({}, **tx));

  // Exported outputs are numbered on from the envelope's. Those take indices 0 and 1, so the first
  // exported output is found at index 2.
  auto exported = w.store->GetUTXO({}, constants::PlatformChainID, ids::XChainID,
                                   utxo::UTXOID((*tx)->ID(), 2).InputID());
  ASSERT_TRUE(exported);
  EXPECT_EQ((*exported)->Out->TypeName(), "*secp256k1fx.TransferOutput");
  auto held = w.Held();
  ASSERT_EQ(held.size(), 2u);  // the two envelope outputs; the spent UTXO is gone
  for (const auto& h : held) EXPECT_EQ(h->UTXOID.TxID, (*tx)->ID());
}

// Covers an ownership change from signing to lookup: the authorisation must come from the old
// owner, and once the transfer is known the new owner must replace the one set at creation.
TEST(KindsTest, TransferOwnershipWinsAndSignsTheDigestLast) {
  World w({TestKey(1), TestKey(2)});
  auto u = MakeUTXO(TestTxID(1), 0, TestAsset(1), 1'000'000, OwnedBy(w.Addr(0)));
  w.Fund(u);
  // Under an assumed decision the client applies a transaction without waiting for acceptance, so
  // its results can be used by the next step.
  std::vector<common::Option> ops = {common::WithMinIssuanceTime(1'700'000'000), common::WithAssumeDecided()};
  auto net = w.w->IssueCreateNetworkTx(OwnedBy(w.Addr(0)), ops);
  ASSERT_TRUE(net.Err) << net.Err.error().message();

  // Hand the network to key 2, signed by key 1 as the current owner.
  auto spendable = w.Held();
  ASSERT_FALSE(spendable.empty());
  // Creating the network spent the only funded UTXO, so the transfer is paid from what the wallet
  // holds now.
  auto funds = spendable.front();
  txs::BaseTxFields base{.NetworkID = 1, .BlockchainID = constants::PlatformChainID, .Outs = {},
                         .Ins = {In(funds, funds->Out ? dynamic_cast<const secp::TransferOutput&>(*funds->Out).Amt : 0)},
                         .Memo = {}};
  auto transfer = Transfer(base, net.Tx->ID(), OwnedBy(w.Addr(1)), secp::Input({0}));
  auto tx = signer::SignUnsigned({}, *w.s, transfer);
  ASSERT_TRUE(tx) << tx.error().message();
  // One credential for the single input and one for the authorisation, which therefore sits at
  // index 1.
  ASSERT_EQ((*tx)->Creds.size(), 2u);
  const auto& auth = dynamic_cast<const secp::Credential&>(*(*tx)->Creds[1]);
  ASSERT_EQ(auth.Sigs.size(), 1u);
  // This kind is signed through the digest, yet the address is recovered from the same unsigned
  // bytes as for kinds signed whole. Both routes must therefore cover the same message.
  EXPECT_EQ(RecoverAddress(transfer->Bytes(), auth.Sigs[0]), w.Addr(0));

  // A backend made from both transactions, in either map order, gives the new owner.
  TxMap known = {{net.Tx->ID(), net.Tx}, {(*tx)->ID(), *tx}};
  // The UTXO store is empty, so the owner can come only from `known`. Creation names key 1 and the
  // transfer names key 2; the result must not depend on which of them is visited first.
  auto fresh = NewBackend(w.context, common::NewChainUTXOs(constants::PlatformChainID, common::NewUTXOs()), known);
  auto owner = fresh->GetOwner({}, net.Tx->ID());
  ASSERT_TRUE(owner);
  EXPECT_EQ(dynamic_cast<const secp::OutputOwners&>(**owner).Addrs, std::vector<ids::ShortID>({w.Addr(1)}));

  // Accepting the transfer moves the owner in the live backend too.
  ASSERT_TRUE(w.be->AcceptTx({}, **tx));
  EXPECT_EQ(dynamic_cast<const secp::OutputOwners&>(**w.be->GetOwner({}, net.Tx->ID())).Addrs,
            std::vector<ids::ShortID>({w.Addr(1)}));
}

}  // namespace
}  // namespace kiv::node::wallet::chain::p
