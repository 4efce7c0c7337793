/*
 * Converts a transaction's outputs and inputs between C++ values and the fixed-size records of a
 * qeb message. Addresses and signature indices vary in number, so they lie in shared pools, and
 * each record holds a start and a count into its pool. Writing lays down the records, then the
 * pool, and the resulting pointers go into the envelope last. Reading resolves each run again
 * under a budget, because overlapping runs could otherwise make a small message expand into very
 * large vectors. Going over the budget is an error in the run checks, while the readers leave that
 * run empty.
 */
#include "node/vms/platformvm/txs/spending.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "node/vms/platformvm/stakeable/lock.h"
#include "qeb/format.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::vms::platformvm::txs {
namespace {

using qeb::detail::Load32;
using qeb::detail::Store32;
using qeb::detail::Store64;
namespace secp = utxo::secp256k1fx;

// What the runs into one pool may copy in all: as many entries of the
// pool's stride as would fill the whole message.
class runBudget {
 public:
  // The stride must not be zero. A message of 2000 bytes with 20-byte addresses allows 2000 / 20 =
  // 100 entries, more than runs without overlap could need.
  runBudget(const qeb::Object& obj, size_t stride) : left_(obj.message().size() / stride) {}
  // False when `count` more entries would exceed the budget.
  bool take(uint64_t count) {
    // Comparing before subtracting keeps left_ from wrapping below zero. A refused request uses up
    // nothing, so a later, smaller one may still pass.
    if (count > left_) return false;
    left_ -= count;
    return true;
  }

 private:
  uint64_t left_;
};

ids::ID readID(const qeb::Object& o, size_t field) {
  auto b = o.BytesFixedSlice(field, ids::IDLen);
  // A slice of another length yields the default ID instead of an error.
  if (b.size() != ids::IDLen) return ids::ID();
  std::array<uint8_t, ids::IDLen> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return ids::ID(a);
}

// A guard shared by both pool readers: the run [start, start+count) lies
// inside a pool of `len` entries (32-bit comparisons, as the format's
// fields are 32-bit).
bool runInside(uint64_t len, uint32_t start, uint32_t count) {
  // An empty run counts as not inside, whatever its start, so callers simply have nothing to copy.
  if (count == 0) return false;
  // Without this cap, the cast below would turn a length of 2^32 into 0.
  if (len > UINT32_MAX) len = UINT32_MAX;
  uint32_t l = static_cast<uint32_t>(len);
  if (start > l) return false;
  // Subtracting avoids the wrap that start + count could have in 32 bits, and the check above
  // keeps l - start from going negative. In a pool of 10, start 8 passes with count 2 and fails
  // with count 3.
  if (count > l - start) return false;
  return true;
}

Result<void> checkRuns(const qeb::Object& obj, size_t listField, size_t recStride, size_t startOff,
                       size_t countOff, size_t poolField, size_t poolStride, std::string_view what) {
  qeb::List list = obj.ListStride(listField, recStride);
  qeb::List pool = obj.ListStride(poolField, poolStride);
  runBudget budget(obj, poolStride);
  for (uint64_t i = 0; i < list.length(); ++i) {
    qeb::Object r = list.Object(i, recStride);
    uint32_t start = r.Uint32(startOff), count = r.Uint32(countOff);
    // A run outside the pool costs no budget and is no error here; the readers leave it empty.
    // Overlap itself is allowed until the sum is too large: with a budget of 100, three records
    // that share the same 40 addresses use 40, then 80, and the third, at index 2, fails.
    if (runInside(pool.length(), start, count) && !budget.take(count)) {
      return Fail(Errorf("{} {}: {}", what, i, ErrOverlappingRuns));
    }
  }
  return {};
}

}  // namespace

// Uses the same budget and the same record order as readOutputs, so once this passes, the reader
// drops no run for lack of budget.
Result<void> checkOutputRuns(const qeb::Object& obj, size_t listField, size_t poolField, std::string_view what) {
  return checkRuns(obj, listField, outStride, outAddrStart, outAddrCount, poolField, addrStride, what);
}

Result<void> checkInputRuns(const qeb::Object& obj, size_t listField, size_t poolField, std::string_view what) {
  return checkRuns(obj, listField, inStride, inSigStart, inSigCount, poolField, sigStride, what);
}

// Shortens a demangled name to its last two parts, so a::b::secp256k1fx::Input becomes
// *secp256k1fx.Input. If demangling fails, the raw name goes through the same steps.
std::string typeNameOf(const void*, const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d != nullptr) ? d : t.name();
  // The demangler allocates its result with malloc, so it is released here, after name took its
  // copy; free accepts null.
  std::free(d);
  // "a::b::pkg::Type<...>" prints as "*pkg.Type", the way the records name
  // themselves.
  if (size_t lt = name.find('<'); lt != std::string::npos) name.resize(lt);
  // Template arguments are cut off before this search, as they may contain "::" themselves.
  size_t last = name.rfind("::");
  if (last != std::string::npos) {
    // The test for 0 keeps last - 1 from wrapping around.
    size_t prev = last == 0 ? std::string::npos : name.rfind("::", last - 1);
    size_t from = prev == std::string::npos ? 0 : prev + 2;
    name = name.substr(from, last - from) + "." + name.substr(last + 2);
  }
  return "*" + name;
}

std::vector<ids::ShortID> sliceAddrs(const qeb::List& pool, uint32_t start, uint32_t count) {
  std::vector<ids::ShortID> out;
  if (!runInside(pool.length(), start, count)) return out;
  // Reserving is bounded by the pool's length, because runInside has already accepted the count.
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    auto e = pool.Element(uint64_t{start} + i, addrStride);
    std::array<uint8_t, ids::ShortIDLen> a{};
    // An element of unexpected size becomes a zero address, so the result still has count entries.
    if (e.size() == addrStride) std::copy(e.begin(), e.end(), a.begin());
    out.emplace_back(a);
  }
  return out;
}

std::vector<uint32_t> sliceSigs(const qeb::List& pool, uint32_t start, uint32_t count) {
  std::vector<uint32_t> out;
  if (!runInside(pool.length(), start, count)) return out;
  out.reserve(count);
  // The sum is made in 64 bits, so it cannot wrap.
  for (uint64_t i = 0; i < count; ++i) out.push_back(pool.Uint32(uint64_t{start} + i));
  return out;
}

std::vector<utxo::TransferableOutput> readOutputs(const qeb::Object& obj, size_t listField, size_t poolField) {
  std::vector<utxo::TransferableOutput> outs;
  qeb::List list = obj.ListStride(listField, outStride);
  qeb::List pool = obj.ListStride(poolField, addrStride);
  if (list.empty()) return outs;
  runBudget budget(obj, addrStride);
  outs.reserve(list.length());
  for (uint64_t i = 0; i < list.length(); ++i) {
    qeb::Object r = list.Object(i, outStride);
    auto out = std::make_shared<secp::TransferOutput>();
    out->Amt = r.Uint64(outAmount);
    out->OutputOwners.Threshold = r.Uint32(outThreshold);
    out->OutputOwners.Locktime = r.Uint64(outOwnerLock);
    uint32_t start = r.Uint32(outAddrStart), count = r.Uint32(outAddrCount);
    // When the run is outside the pool or over budget, the output is kept with no addresses, so
    // positions in the result still match the records.
    if (runInside(pool.length(), start, count) && budget.take(count)) {
      out->OutputOwners.Addrs = sliceAddrs(pool, start, count);
    }
    utxo::TransferableOutput to;
    to.Asset.ID = readID(r, outAssetID);
    // Zero means no stake lock. A LockOut with Locktime 0 is therefore written like a plain output
    // and comes back without its wrapper.
    if (uint64_t lock = r.Uint64(outStakeLock); lock != 0) {
      to.Out = std::make_shared<stakeable::LockOut>(lock, std::move(out));
    } else {
      to.Out = std::move(out);
    }
    outs.push_back(std::move(to));
  }
  return outs;
}

std::vector<utxo::TransferableInput> readInputs(const qeb::Object& obj, size_t listField, size_t poolField) {
  std::vector<utxo::TransferableInput> ins;
  qeb::List list = obj.ListStride(listField, inStride);
  qeb::List pool = obj.ListStride(poolField, sigStride);
  if (list.empty()) return ins;
  runBudget budget(obj, sigStride);
  ins.reserve(list.length());
  for (uint64_t i = 0; i < list.length(); ++i) {
    qeb::Object r = list.Object(i, inStride);
    auto in = std::make_shared<secp::TransferInput>();
    in->Amt = r.Uint64(inAmount);
    uint32_t start = r.Uint32(inSigStart), count = r.Uint32(inSigCount);
    // Same rule as for outputs: a run that cannot be copied leaves SigIndices empty and the input
    // in place.
    if (runInside(pool.length(), start, count) && budget.take(count)) {
      in->Input.SigIndices = sliceSigs(pool, start, count);
    }
    utxo::TransferableInput ti;
    ti.UTXOID = utxo::UTXOID(readID(r, inTxID), r.Uint32(inOutputIndex));
    ti.Asset.ID = readID(r, inAssetID);
    if (uint64_t lock = r.Uint64(inStakeLock); lock != 0) {
      ti.In = std::make_shared<stakeable::LockIn>(lock, std::move(in));
    } else {
      ti.In = std::move(in);
    }
    ins.push_back(std::move(ti));
  }
  return ins;
}

// Must run before setEnvelope, which needs the pointers returned here. Lists that have no entries
// keep position and count 0.
Result<spendPtrs> writeSpending(qeb::Builder& b, const BaseTxFields& tx) {
  spendPtrs p;

  // Outputs, then the address pool they index into.
  if (!tx.Outs.empty()) {
    // Collects pointers to the addresses while the record list is being built, so that the pool
    // can follow as a list of its own. They point into tx, which must stay unchanged until the
    // pool is written.
    std::vector<const ids::ShortID*> addrs;
    qeb::ListBuilder lb = b.StartList(outStride);
    for (size_t i = 0; i < tx.Outs.size(); ++i) {
      const utxo::TransferableOut* out = tx.Outs[i].Out.get();
      uint64_t stakeLock = 0;
      if (auto* lo = dynamic_cast<const stakeable::LockOut*>(out)) {
        stakeLock = lo->Locktime;
        // Only one lock layer is removed; what lies beneath must be a TransferOutput or the write
        // fails.
        out = lo->TransferableOut.get();
      }
      auto* to = dynamic_cast<const secp::TransferOutput*>(out);
      if (to == nullptr) {
        return Fail(Errorf("output {}: {}", i, Error::New(fmt::format("unsupported FxOutput {}", TypeNameOf(out)))));
      }
      const auto& owners = to->OutputOwners;
      // Start and count are stored in 32 bits, so larger values are refused before the casts
      // below.
      if (addrs.size() > UINT32_MAX || owners.Addrs.size() > UINT32_MAX) {
        return Fail(qeb::ErrMessageTooLarge);
      }
      // Zero-filled so that the 4 spare bytes at the end of the record have a fixed value and
      // equal outputs give equal bytes.
      std::array<uint8_t, outStride> rec{};
      std::copy(tx.Outs[i].Asset.ID.begin(), tx.Outs[i].Asset.ID.end(), rec.begin() + outAssetID);
      Store64(rec.data() + outStakeLock, stakeLock);
      Store64(rec.data() + outAmount, to->Amt);
      Store32(rec.data() + outThreshold, owners.Threshold);
      Store64(rec.data() + outOwnerLock, owners.Locktime);
      // Taken before this output's addresses are appended: outputs with 2 and 1 addresses get the
      // runs (0, 2) and (2, 1).
      Store32(rec.data() + outAddrStart, static_cast<uint32_t>(addrs.size()));
      Store32(rec.data() + outAddrCount, static_cast<uint32_t>(owners.Addrs.size()));
      lb.AddBytes(rec);
      for (const auto& a : owners.Addrs) addrs.push_back(&a);
    }
    std::tie(p.outsOff, p.outsCount) = lb.Finish();
    if (!addrs.empty()) {
      qeb::ListBuilder ab = b.StartList(addrStride);
      for (const ids::ShortID* a : addrs) ab.AddBytes(a->span());
      std::tie(p.addrOff, p.addrCount) = ab.Finish();
    }
  }

  // Inputs, then the signature-index pool.
  if (!tx.Ins.empty()) {
    std::vector<uint32_t> sigs;
    qeb::ListBuilder lb = b.StartList(inStride);
    for (size_t i = 0; i < tx.Ins.size(); ++i) {
      const utxo::TransferableIn* in = tx.Ins[i].In.get();
      uint64_t stakeLock = 0;
      if (auto* li = dynamic_cast<const stakeable::LockIn*>(in)) {
        stakeLock = li->Locktime;
        in = li->TransferableIn.get();
      }
      auto* ti = dynamic_cast<const secp::TransferInput*>(in);
      if (ti == nullptr) {
        return Fail(Errorf("input {}: {}", i, Error::New(fmt::format("unsupported FxInput {}", TypeNameOf(in)))));
      }
      const auto& idx = ti->Input.SigIndices;
      if (sigs.size() > UINT32_MAX || idx.size() > UINT32_MAX) return Fail(qeb::ErrMessageTooLarge);
      const auto& u = tx.Ins[i].UTXOID;
      // Bytes 92 to 95 are not set below and stay zero.
      std::array<uint8_t, inStride> rec{};
      std::copy(u.TxID.begin(), u.TxID.end(), rec.begin() + inTxID);
      Store32(rec.data() + inOutputIndex, u.OutputIndex);
      std::copy(tx.Ins[i].Asset.ID.begin(), tx.Ins[i].Asset.ID.end(), rec.begin() + inAssetID);
      Store64(rec.data() + inStakeLock, stakeLock);
      Store64(rec.data() + inAmount, ti->Amt);
      // As with addresses, the start must be read before the indices are appended at the end of
      // the loop.
      Store32(rec.data() + inSigStart, static_cast<uint32_t>(sigs.size()));
      Store32(rec.data() + inSigCount, static_cast<uint32_t>(idx.size()));
      lb.AddBytes(rec);
      sigs.insert(sigs.end(), idx.begin(), idx.end());
    }
    std::tie(p.insOff, p.insCount) = lb.Finish();
    // Inputs without any signature indices leave the pool pointer at 0.
    if (!sigs.empty()) {
      qeb::ListBuilder sb = b.StartList(sigStride);
      for (uint32_t s : sigs) sb.AddUint32(s);
      std::tie(p.sigOff, p.sigCount) = sb.Finish();
    }
  }
  return p;
}

// Fills the first 77 bytes, which all spending kinds share; a kind's own fields start after them.
// The pointers must come from writeSpending on the same message.
void setEnvelope(qeb::ObjectBuilder& o, uint8_t kind, const BaseTxFields& tx, const spendPtrs& p) {
  o.SetUint8(offKind, kind);
  o.SetUint32(offNetworkID, tx.NetworkID);
  o.SetBytesFixed(offBlockchainID, tx.BlockchainID.span());
  o.SetList(offOuts, p.outsOff, p.outsCount);
  o.SetList(offOwnerAddrs, p.addrOff, p.addrCount);
  o.SetList(offIns, p.insOff, p.insCount);
  o.SetList(offSigIndices, p.sigOff, p.sigCount);
  o.SetBytes(offMemo, tx.Memo);
}

}  // namespace kiv::node::vms::platformvm::txs
