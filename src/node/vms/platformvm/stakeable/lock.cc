/*
 * Implements outputs and inputs wrapped in one or more time locks, and reads such outputs from
 * their wire form. Locks can nest, so each operation follows the chain in a loop rather than by
 * recursion, and stack use does not grow with depth. Bytes writes the locktimes outermost first
 * and readLockedOutput rebuilds the same chain from the inside out. Init must run before the
 * dispatcher can hand locked outputs to this reader.
 */
#include "node/vms/platformvm/stakeable/lock.h"

#include <utility>

#include "errors/panic.h"
#include "node/vms/components/kiv/dispatch.h"
#include "utxo/wire/readers.h"
#include "utxo/wire/writers.h"

namespace kiv::node::vms::platformvm::stakeable {

// Takes the chain apart link by link. Each lock gives up its inner output before it is freed, so
// its own destructor finds nothing to descend into.
LockOut::~LockOut() {
  std::shared_ptr<utxo::TransferableOut> next = std::move(TransferableOut);
  // A count above one means another owner still needs the rest of the chain, so only this
  // reference is dropped.
  while (next && next.use_count() == 1) {
    auto* lock = dynamic_cast<LockOut*>(next.get());
    if (!lock) break;
    std::shared_ptr<utxo::TransferableOut> inner = std::move(lock->TransferableOut);
    next = std::move(inner);
  }
}

// Same loop as in ~LockOut, for inputs.
LockIn::~LockIn() {
  std::shared_ptr<utxo::TransferableIn> next = std::move(TransferableIn);
  while (next && next.use_count() == 1) {
    auto* lock = dynamic_cast<LockIn*>(next.get());
    if (!lock) break;
    std::shared_ptr<utxo::TransferableIn> inner = std::move(lock->TransferableIn);
    next = std::move(inner);
  }
}

uint64_t LockOut::Amount() const {
  const utxo::TransferableOut* cur = TransferableOut.get();
  while (auto* lock = dynamic_cast<const LockOut*>(cur)) cur = lock->TransferableOut.get();
  // The amount is that of the innermost output; a chain ending in null counts as 0.
  return cur ? cur->Amount() : 0;
}

Result<std::vector<uint8_t>> LockOut::Bytes() const {
  std::vector<uint64_t> locktimes{Locktime};
  const utxo::TransferableOut* cur = TransferableOut.get();
  while (auto* lock = dynamic_cast<const LockOut*>(cur)) {
    locktimes.push_back(lock->Locktime);
    cur = lock->TransferableOut.get();
  }
  // Casting null gives null, so a chain without an inner output panics here as well.
  auto* wire = dynamic_cast<const utxo::WireSerializable*>(cur);
  if (!wire) {
    Panic("stakeable.LockOut: inner TransferableOut does not implement wire-serializable (Bytes() []byte)");
  }
  auto bytes = wire->Bytes();
  if (!bytes) return Fail(bytes.error());
  // All levels in one pass: re-wrapping level by level would copy the
  // growing record at each of them.
  return utxo::wire::NewNestedLockedOutput(locktimes, *bytes);
}

uint64_t LockIn::Amount() const {
  const utxo::TransferableIn* cur = TransferableIn.get();
  while (auto* lock = dynamic_cast<const LockIn*>(cur)) cur = lock->TransferableIn.get();
  return cur ? cur->Amount() : 0;
}

Result<uint64_t> LockIn::Cost() const {
  const utxo::TransferableIn* cur = TransferableIn.get();
  while (auto* lock = dynamic_cast<const LockIn*>(cur)) cur = lock->TransferableIn.get();
  // A missing inner input costs nothing, matching the 0 that Amount reports.
  if (!cur) return uint64_t{0};
  return cur->Cost();
}

Result<std::shared_ptr<utxo::State>> readLockedOutput(std::span<const uint8_t> b) {
  // Unwraps nested locks in a loop. An error found at depth d carries the
  // d "inner output dispatch" wraps the outer levels add around it.
  std::vector<uint64_t> locktimes;
  std::span<const uint8_t> cur = b;
  std::shared_ptr<utxo::TransferableOut> inner;
  auto failAt = [&](Error e) -> Result<std::shared_ptr<utxo::State>> {
    // The failing level's own wrap is added by the caller, so this adds one per level above it:
    // three locktimes read means two more wraps.
    size_t outer = locktimes.empty() ? 0 : locktimes.size() - 1;
    for (size_t i = 0; i < outer; ++i) e = Errorf("inner output dispatch: {}", e);
    return Fail(std::move(e));
  };
  for (;;) {
    auto lo = utxo::wire::WrapLockedOutput(cur);
    if (!lo) {
      // This level was entered from the one above as its inner output.
      Error e = Errorf("wire.WrapLockedOutput: {}", lo.error());
      if (!locktimes.empty()) e = Errorf("inner output dispatch: {}", e);
      return failAt(std::move(e));
    }
    locktimes.push_back(lo->Locktime());
    std::span<const uint8_t> next = lo->TransferOutBytes();
    auto d = utxo::wire::PeekDiscriminator(next);
    if (!d) return failAt(Errorf("inner output dispatch: {}", Errorf("peek inner discriminator: {}", d.error())));
    if (d->type == utxo::wire::TypeKind::TypeKindReserved && d->shape == utxo::wire::ShapeKind::ShapeKindLockedOutput) {
      // Checked before descending, so exactly MaxLockDepth levels are accepted and hostile nesting
      // cannot grow the list without bound.
      if (locktimes.size() >= MaxLockDepth) {
        return failAt(Errorf("inner output dispatch: {}", Errorf("{}: more than {}", ErrLockNestingTooDeep, MaxLockDepth)));
      }
      cur = next;
      continue;
    }
    auto st = components::kiv::wrapOutput(next, d->type, d->shape);
    if (!st) return failAt(Errorf("inner output dispatch: {}", st.error()));
    // The dispatcher returns a general State, which need not be an output that can be locked.
    inner = std::dynamic_pointer_cast<utxo::TransferableOut>(*st);
    if (!inner) {
      return failAt(Errorf("inner state is {}, not kiv.TransferableOut — LockOut envelope corrupted", (*st)->TypeName()));
    }
    break;
  }
  // Goes backwards so that the first locktime read ends up outermost: {10, 20} wraps the output in
  // 20 first and then in 10.
  for (auto it = locktimes.rbegin(); it != locktimes.rend(); ++it) {
    inner = std::make_shared<LockOut>(*it, std::move(inner));
  }
  return std::shared_ptr<utxo::State>(std::move(inner));
}

void Init() { components::kiv::RegisterLockedOutputHandler(readLockedOutput); }

}  // namespace kiv::node::vms::platformvm::stakeable
