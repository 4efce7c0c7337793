/*
 * Serialises two kinds of transaction and returns each as a typed record. Both writers follow the
 * same path: the variable-length parts go into the builder first, then the fixed-size root object
 * is filled with their offsets and counts, and finish turns the bytes into the record. An error
 * from any step that can fail is returned at once, and the half-filled builder is dropped with the
 * call.
 */
#include "node/vms/platformvm/txs/writers.h"

#include "node/vms/platformvm/txs/layout.h"
#include "qeb/builder.h"
#include "qeb/message.h"

namespace kiv::node::vms::platformvm::txs {
namespace {

// The finished message as the record of kind T, owning its bytes.
template <class T>
Result<std::shared_ptr<T>> finish(qeb::Builder& b) {
  auto buf = b.FinishAndRelease();
  if (!buf) return Fail(buf.error());
  // The bytes move into shared storage before parsing, so the message is read from the buffer the
  // record holds on to; after the move buf no longer has them.
  auto storage = std::make_shared<const std::vector<uint8_t>>(std::move(*buf));
  auto m = qeb::Parse(*storage);
  if (!m) return Fail(m.error());
  return std::make_shared<T>(storage, *m);
}

}  // namespace

Result<std::shared_ptr<CreateChainTx>> NewCreateChainTx(const BaseTxFields& base, const ids::ID& chainID,
                                                        std::string_view chainName, const ids::ID& vmID,
                                                        const std::vector<ids::ID>& fxIDs,
                                                        std::span<const uint8_t> genesis,
                                                        const utxo::Verifiable* chainAuth) {
  // Sized for the byte data as well, so a large genesis is copied once.
  qeb::Builder b(701 + base.Memo.size() + chainName.size() + genesis.size());
  // Spending data, extension IDs and authorisation are written before StartObject, because the
  // object's fields need the offsets and counts these calls return.
  auto sp = writeSpending(b, base);
  if (!sp) return Fail(sp.error());
  auto [fxOff, fxCount] = writeIDList(b, fxIDs);
  auto auth = writeAuth(b, chainAuth);
  if (!auth) return Fail(auth.error());

  qeb::ObjectBuilder o = b.StartObject(sizeCreateChain);
  setEnvelope(o, kindCreateChain, base, *sp);
  setID(o, offCreateChainID, chainID);
  setID(o, offCreateChainVMID, vmID);
  o.SetText(offCreateChainName, chainName);
  o.SetList(offCreateChainFxIDs, fxOff, fxCount);
  // The name is set before the genesis, matching the byte-data order the header gives, so keep
  // these calls in sequence.
  o.SetBytes(offCreateChainGenesis, genesis);
  o.SetList(offCreateChainAuth, auth->first, auth->second);
  o.FinishAsRoot();
  return finish<CreateChainTx>(b);
}

Result<std::shared_ptr<CreateNetworkTx>> NewCreateNetworkTx(const BaseTxFields& base, const ids::ID& parent,
                                                            const Owner* owner, const Mode& security,
                                                            const std::vector<NetworkValidator>& validators,
                                                            const ids::ID& managerChainID,
                                                            std::span<const uint8_t> managerAddress) {
  // The starting size grows by 192 for each validator: 1244 with none, 1820 with three.
  qeb::Builder b(1244 + 192 * validators.size());
  auto sp = writeSpending(b, base);
  if (!sp) return Fail(sp.error());
  auto own = writeOwner(b, owner);
  if (!own) return Fail(own.error());
  auto vals = writeNetworkValidators(b, validators);
  if (!vals) return Fail(vals.error());
  // With no validator addresses no list is started, and the address pool field is set to offset 0
  // and count 0.
  uint64_t vaOff = 0, vaCount = 0;
  // The addresses collected from all validators form a list of their own, which must be finished
  // before the object starts; the node-ID pool is plain bytes and can be set directly on the
  // object.
  if (!vals->addrs.empty()) {
    qeb::ListBuilder lb = b.StartList(addrStride);
    for (const auto& a : vals->addrs) lb.AddBytes(a.span());
    std::tie(vaOff, vaCount) = lb.Finish();
  }

  qeb::ObjectBuilder o = b.StartObject(sizeCNTx);
  setEnvelope(o, kindCreateNetwork, base, *sp);
  setID(o, offCN_Parent, parent);
  setOwner(o, offCN_OwnerThreshold, offCN_OwnerLocktime, offCN_OwnerAddrPtr, *own);
  setSecurity(o, offCN_RestakeParent, offCN_Admission, offCN_Manager, offCN_Threshold, security);
  o.SetList(offCN_Validators, vals->listOff, vals->listCount);
  o.SetBytes(offCN_ValNodeIDPool, vals->nodeIDPool);
  o.SetList(offCN_ValAddrPool, vaOff, vaCount);
  setID(o, offCN_ManagerChainID, managerChainID);
  o.SetBytes(offCN_ManagerAddress, managerAddress);
  o.FinishAsRoot();
  return finish<CreateNetworkTx>(b);
}

}  // namespace kiv::node::vms::platformvm::txs
