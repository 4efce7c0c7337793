// Stake-locked wrappers: an output or input locked until a Unix time. Locks
// may nest; reading, writing and destroying nested locks is iterative, and
// the reader refuses nesting deeper than MaxLockDepth.
#ifndef KIV_NODE_VMS_PLATFORMVM_STAKEABLE_LOCK_H_
#define KIV_NODE_VMS_PLATFORMVM_STAKEABLE_LOCK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "utxo/state.h"

namespace kiv::node::vms::platformvm::stakeable {

// Deeper nesting than this is refused when read: a hostile record could
// otherwise nest millions of locks.
inline constexpr size_t MaxLockDepth = 64;

inline constexpr Sentinel ErrLockNestingTooDeep{"stakeable: locked outputs nested too deeply"};

class LockOut final : public utxo::TransferableOut, public utxo::WireSerializable {
 public:
  LockOut() = default;
  LockOut(uint64_t locktime, std::shared_ptr<utxo::TransferableOut> inner)
      : Locktime(locktime), TransferableOut(std::move(inner)) {}
  LockOut(const LockOut&) = default;
  LockOut& operator=(const LockOut&) = default;
  ~LockOut() override;

  // The innermost output's amount.
  uint64_t Amount() const override;
  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return "*stakeable.LockOut"; }
  // The enveloped locked-output record (0, 15) around the inner output's
  // wire bytes. An inner output without a wire form stops the process.
  Result<std::vector<uint8_t>> Bytes() const override;

  uint64_t Locktime = 0;
  std::shared_ptr<utxo::TransferableOut> TransferableOut;
};

class LockIn final : public utxo::TransferableIn {
 public:
  LockIn() = default;
  LockIn(uint64_t locktime, std::shared_ptr<utxo::TransferableIn> inner)
      : Locktime(locktime), TransferableIn(std::move(inner)) {}
  LockIn(const LockIn&) = default;
  LockIn& operator=(const LockIn&) = default;
  ~LockIn() override;

  uint64_t Amount() const override;
  Result<uint64_t> Cost() const override;
  Result<void> Verify() const override { return {}; }

  uint64_t Locktime = 0;
  std::shared_ptr<utxo::TransferableIn> TransferableIn;
};

// The locked-output reader registered with the output dispatch.
Result<std::shared_ptr<utxo::State>> readLockedOutput(std::span<const uint8_t> b);

// Registers readLockedOutput as the dispatch's locked-output handler.
void Init();

}  // namespace kiv::node::vms::platformvm::stakeable

#endif  // KIV_NODE_VMS_PLATFORMVM_STAKEABLE_LOCK_H_
