/*
 * Moves the blocks that several transaction kinds share between C++ values and a qeb message.
 * Writing takes two steps: variable-length data first goes into the builder as a list, which
 * yields a position and a count, and these are then stored in fields of the object. Reading starts
 * from the object's fields and builds new values. Field offsets come from the caller, because the
 * same block sits at different places in different kinds.
 */
#include "node/vms/platformvm/txs/helpers.h"

#include <memory>

#include "node/vms/platformvm/txs/layout.h"
#include "node/vms/platformvm/txs/spending.h"
#include "qeb/format.h"

namespace kiv::node::vms::platformvm::txs {
namespace {

namespace secp = utxo::secp256k1fx;
using qeb::detail::Store32;
using qeb::detail::Store64;

const secp::Input* asInput(const utxo::Verifiable* v) { return dynamic_cast<const secp::Input*>(v); }

}  // namespace

// The downcast decides what can be written: a null owner takes the same error branch as an owner
// of another type.
Result<ownerPtrs> writeOwner(qeb::Builder& b, const Owner* owner) {
  auto* oo = dynamic_cast<const secp::OutputOwners*>(owner);
  if (oo == nullptr) {
    return Fail(Error::New(
        fmt::format("unsupported owner {} (want *secp256k1fx.OutputOwners)", TypeNameOf(owner))));
  }
  ownerPtrs p{oo->Threshold, oo->Locktime, 0, 0};
  // Without addresses no list is started, and position and count both stay 0.
  if (!oo->Addrs.empty()) {
    qeb::ListBuilder lb = b.StartList(addrStride);
    for (const auto& a : oo->Addrs) lb.AddBytes(a.span());
    std::tie(p.addrOff, p.addrCount) = lb.Finish();
  }
  return p;
}

// The pointers must come from writeOwner on the same message, since addrOff is a position within
// it.
void setOwner(qeb::ObjectBuilder& o, size_t thresholdOff, size_t locktimeOff, size_t addrOff, const ownerPtrs& p) {
  o.SetUint32(thresholdOff, p.threshold);
  o.SetUint64(locktimeOff, p.locktime);
  o.SetList(addrOff, p.addrOff, p.addrCount);
}

// The list belongs to one owner alone, so the run is the whole list. An empty list gives an owner
// without addresses, not a null pointer.
std::shared_ptr<secp::OutputOwners> readOwner(const qeb::Object& obj, size_t thresholdOff, size_t locktimeOff,
                                              size_t addrOff) {
  qeb::List addrs = obj.ListStride(addrOff, addrStride);
  auto out = std::make_shared<secp::OutputOwners>();
  // ListStride guarantees every element lies inside the message, so the
  // count is bounded by the message size.
  out->Addrs = sliceAddrs(addrs, 0, static_cast<uint32_t>(std::min<uint64_t>(addrs.length(), UINT32_MAX)));
  out->Locktime = obj.Uint64(locktimeOff);
  out->Threshold = obj.Uint32(thresholdOff);
  return out;
}

Result<std::pair<uint64_t, uint64_t>> writeAuth(qeb::Builder& b, const utxo::Verifiable* auth) {
  const secp::Input* in = asInput(auth);
  if (in == nullptr) {
    std::string name = TypeNameOf(auth);
    return Fail(Error::New(fmt::format("unsupported auth {} (want *secp256k1fx.Input)", name)));
  }
  if (in->SigIndices.empty()) return std::pair<uint64_t, uint64_t>{0, 0};
  qeb::ListBuilder lb = b.StartList(sigStride);
  for (uint32_t s : in->SigIndices) lb.AddUint32(s);
  return lb.Finish();
}

// The message does not record the type, so the result is always an Input, the one type writeAuth
// accepts.
std::shared_ptr<utxo::Verifiable> readAuth(const qeb::Object& obj, size_t field) {
  qeb::List l = obj.ListStride(field, sigStride);
  secp::Input in;
  in.SigIndices = sliceSigs(l, 0, static_cast<uint32_t>(std::min<uint64_t>(l.length(), UINT32_MAX)));
  return std::make_shared<secp::Input>(std::move(in));
}

void setID(qeb::ObjectBuilder& o, size_t off, const ids::ID& id) { o.SetBytesFixed(off, id.span()); }

// Order and duplicates are kept.
std::pair<uint64_t, uint64_t> writeIDList(qeb::Builder& b, const std::vector<ids::ID>& list) {
  if (list.empty()) return {0, 0};
  qeb::ListBuilder lb = b.StartList(idLen);
  for (const auto& id : list) lb.AddBytes(id.span());
  return lb.Finish();
}

// The four offsets share one type and their order differs from the fields of Mode, where Threshold
// precedes Manager, so swapped arguments would compile unnoticed.
void setSecurity(qeb::ObjectBuilder& o, size_t restakeOff, size_t admissionOff, size_t managerOff,
                 size_t thresholdOff, const Mode& m) {
  o.SetUint8(restakeOff, m.RestakeParent ? 1 : 0);
  o.SetUint8(admissionOff, m.Admission);
  o.SetUint8(managerOff, m.Manager);
  o.SetUint64(thresholdOff, m.Threshold);
}

// Writes only the fixed-size records. Node ID bytes and addresses are gathered in the two returned
// pools, which the caller still has to write, because the starts in the records index into them.
Result<validatorPtrs> writeNetworkValidators(qeb::Builder& b, const std::vector<NetworkValidator>& vals) {
  validatorPtrs p;
  if (vals.empty()) return p;
  qeb::ListBuilder lb = b.StartList(nvStride);
  for (const NetworkValidator& v : vals) {
    if (p.nodeIDPool.size() > UINT32_MAX || v.NodeID.size() > UINT32_MAX || p.addrs.size() > UINT32_MAX ||
        v.RemainingBalanceOwner.Addresses.size() + v.DeactivationOwner.Addresses.size() > UINT32_MAX) {
      return Fail(qeb::ErrMessageTooLarge);
    }
    std::array<uint8_t, nvStride> rec{};
    Store64(rec.data() + nvWeight, v.Weight);
    Store64(rec.data() + nvBalance, v.Balance);
    std::copy(v.Signer.PublicKey.begin(), v.Signer.PublicKey.end(), rec.begin() + nvSignerPub);
    std::copy(v.Signer.ProofOfPossession.begin(), v.Signer.ProofOfPossession.end(), rec.begin() + nvSignerPoP);
    // The start is the pool size before this ID is appended: two IDs of 20 bytes get starts 0 and
    // 20.
    Store32(rec.data() + nvNodeIDStart, static_cast<uint32_t>(p.nodeIDPool.size()));
    Store32(rec.data() + nvNodeIDLen, static_cast<uint32_t>(v.NodeID.size()));
    p.nodeIDPool.insert(p.nodeIDPool.end(), v.NodeID.begin(), v.NodeID.end());
    Store32(rec.data() + nvRemThreshold, v.RemainingBalanceOwner.Threshold);
    Store32(rec.data() + nvRemAddrStart, static_cast<uint32_t>(p.addrs.size()));
    Store32(rec.data() + nvRemAddrCount, static_cast<uint32_t>(v.RemainingBalanceOwner.Addresses.size()));
    p.addrs.insert(p.addrs.end(), v.RemainingBalanceOwner.Addresses.begin(), v.RemainingBalanceOwner.Addresses.end());
    Store32(rec.data() + nvDeacThreshold, v.DeactivationOwner.Threshold);
    // Both owners share one address pool, so this start must be read after the first owner's
    // addresses went in. With 2 and 1 addresses, the first validator gets runs (0, 2) and (2, 1),
    // and the next one starts at 3.
    Store32(rec.data() + nvDeacAddrStart, static_cast<uint32_t>(p.addrs.size()));
    Store32(rec.data() + nvDeacAddrCount, static_cast<uint32_t>(v.DeactivationOwner.Addresses.size()));
    p.addrs.insert(p.addrs.end(), v.DeactivationOwner.Addresses.begin(), v.DeactivationOwner.Addresses.end());
    lb.AddBytes(rec);
  }
  std::tie(p.listOff, p.listCount) = lb.Finish();
  return p;
}

}  // namespace kiv::node::vms::platformvm::txs
