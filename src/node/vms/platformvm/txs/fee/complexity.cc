/*
 * Prices the variable parts of a transaction as bandwidth, database reads, database writes and
 * compute. Lists of outputs and inputs go through sum, which applies a per-item function and adds
 * up the results; an owner or an authorisation is priced on its own. Each pricing function finds
 * the concrete secp256k1 type by dynamic_cast, so a null pointer or another type ends in the
 * matching unsupported error. Amounts that grow with a count use checked arithmetic and report
 * overflow as an error.
 */
#include "node/vms/platformvm/txs/fee/complexity.h"

#include "math/safe_math.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/txs/fee/intrinsic.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::vms::platformvm::txs::fee {
namespace {

namespace secp = utxo::secp256k1fx;
using components::gas::Bandwidth;
using components::gas::Compute;
using components::gas::DBRead;
using components::gas::DBWrite;

// base + per × n, checked.
Result<uint64_t> linear(uint64_t base, uint64_t per, uint64_t n) {
  // With base 60, per 20 and n 2 the result is 100; an overflow in either step is returned as the
  // error.
  auto p = math::Mul(per, n);
  if (!p) return p;
  return math::Add(base, *p);
}

Result<Dimensions> outputComplexity(const utxo::TransferableOutput& out) {
  const utxo::TransferableOut* o = out.Out.get();
  uint64_t bandwidth = intrinsicOutputBandwidth + intrinsicSECP256k1FxOutputBandwidth;
  // Takes off a single lock. A lock inside a lock is still a LockOut afterwards, so the cast below
  // fails and the output is unsupported.
  if (auto* lo = dynamic_cast<const stakeable::LockOut*>(o)) {
    bandwidth += intrinsicStakeableLockedOutputBandwidth;
    o = lo->TransferableOut.get();
  }
  auto* to = dynamic_cast<const secp::TransferOutput*>(o);
  if (to == nullptr) return Fail(errUnsupportedOutput);
  // A locked output with two addresses: 36 + 24 + 12 + 20 × 2 = 112.
  auto bw = linear(bandwidth, ids::ShortIDLen, to->OutputOwners.Addrs.size());
  if (!bw) return Fail(bw.error());
  Dimensions d;
  d[Bandwidth] = *bw;
  d[DBWrite] = intrinsicOutputDBWrite;
  return d;
}

Result<Dimensions> inputComplexity(const utxo::TransferableInput& in) {
  const utxo::TransferableIn* i = in.In.get();
  uint64_t bandwidth = intrinsicInputBandwidth + intrinsicSECP256k1FxTransferableInputBandwidth;
  if (auto* li = dynamic_cast<const stakeable::LockIn*>(i)) {
    bandwidth += intrinsicStakeableLockedInputBandwidth;
    i = li->TransferableIn.get();
  }
  auto* ti = dynamic_cast<const secp::TransferInput*>(i);
  if (ti == nullptr) return Fail(errUnsupportedInput);
  // Only the number of indices counts, not their values. One signature on a locked input gives 76
  // + 16 + 12 + 69 = 173 bandwidth and 200 compute.
  uint64_t n = ti->Input.SigIndices.size();
  auto bw = linear(bandwidth, intrinsicSECP256k1FxSignatureBandwidth, n);
  if (!bw) return Fail(bw.error());
  auto compute = math::Mul(intrinsicSECP256k1FxSignatureCompute, n);
  if (!compute) return Fail(compute.error());
  Dimensions d;
  d[Bandwidth] = *bw;
  d[DBRead] = intrinsicInputDBRead;
  d[DBWrite] = intrinsicInputDBWrite;
  d[Compute] = *compute;
  return d;
}

template <class T, class F>
Result<Dimensions> sum(std::span<const T> items, F one) {
  // Starts at zero, which is also the result for an empty list. The first failing item or
  // overflowing addition ends the loop, and the partial total is dropped.
  Dimensions total;
  for (const T& item : items) {
    auto d = one(item);
    if (!d) return Fail(d.error());
    auto s = total.Add({*d});
    if (!s) return Fail(s.error());
    total = *s;
  }
  return total;
}

}  // namespace

Result<Dimensions> OutputComplexity(std::span<const utxo::TransferableOutput> outs) {
  return sum(outs, outputComplexity);
}

Result<Dimensions> InputComplexity(std::span<const utxo::TransferableInput> ins) { return sum(ins, inputComplexity); }

Result<Dimensions> OwnerComplexity(const utxo::WireSerializable* owner) {
  // The object itself must be an OutputOwners; a TransferOutput that merely contains one is
  // refused.
  auto* oo = dynamic_cast<const secp::OutputOwners*>(owner);
  if (oo == nullptr) return Fail(errUnsupportedOwner);
  auto bw = linear(intrinsicSECP256k1FxOutputOwnersBandwidth, ids::ShortIDLen, oo->Addrs.size());
  if (!bw) return Fail(bw.error());
  Dimensions d;
  d[Bandwidth] = *bw;
  return d;
}

Result<Dimensions> AuthComplexity(const utxo::Verifiable* auth) {
  auto* in = dynamic_cast<const secp::Input*>(auth);
  if (in == nullptr) return Fail(errUnsupportedAuth);
  uint64_t n = in->SigIndices.size();
  auto bw = linear(intrinsicSECP256k1FxInputBandwidth, intrinsicSECP256k1FxSignatureBandwidth, n);
  if (!bw) return Fail(bw.error());
  auto compute = math::Mul(intrinsicSECP256k1FxSignatureCompute, n);
  if (!compute) return Fail(compute.error());
  // Reads and writes stay zero, unlike for a transaction input, which is charged one of each.
  Dimensions d;
  d[Bandwidth] = *bw;
  d[Compute] = *compute;
  return d;
}

}  // namespace kiv::node::vms::platformvm::txs::fee
