/*
 * Holds the fixed cost of each transaction kind as mutable globals. The base row is complete from
 * the start; the others begin with their reads, writes and compute but zero bandwidth, which Init
 * sets to the base plus the kind's own part. Init must therefore run before any of those rows is
 * used, or a fee would leave out the fixed bandwidth.
 */
#include "node/vms/platformvm/txs/fee/intrinsic.h"

namespace kiv::node::vms::platformvm::txs::fee {

// Codec version, kind tag, network ID, chain ID, output and input counts and
// memo length of the common envelope.
Dimensions IntrinsicBaseTxComplexities{58, 0, 0, 0};

Dimensions IntrinsicImportTxComplexities{0, 0, 0, 0};
Dimensions IntrinsicExportTxComplexities{0, 0, 0, 0};
Dimensions IntrinsicCreateNetworkTxComplexities{0, 0, 1, 0};
Dimensions IntrinsicCreateChainTxComplexities{0, 3, 1, 0};
Dimensions IntrinsicTransferChainOwnershipTxComplexities{0, 1, 1, 0};
Dimensions IntrinsicRemoveChainValidatorTxComplexities{0, 1, 3, 0};
Dimensions IntrinsicTransformChainTxComplexities{0, 2, 1, 0};
Dimensions IntrinsicAddChainValidatorTxComplexities{0, 3, 3, 0};
Dimensions IntrinsicAddPermissionlessValidatorTxComplexities{0, 1, 3, 0};
Dimensions IntrinsicAddPermissionlessDelegatorTxComplexities{0, 1, 2, 0};
Dimensions IntrinsicConvertNetworkToL1TxComplexities{0, 3, 2, 0};
Dimensions IntrinsicRegisterL1ValidatorTxComplexities{0, 5, 6, 1050};
Dimensions IntrinsicSetL1ValidatorWeightTxComplexities{0, 3, 5, 0};
Dimensions IntrinsicIncreaseL1ValidatorBalanceTxComplexities{0, 1, 5, 0};
Dimensions IntrinsicDisableL1ValidatorTxComplexities{0, 1, 6, 0};

void Init() {
  using components::gas::Bandwidth;
  // Taken from the base row, so a change to its 58 carries over to every other kind.
  const uint64_t base = IntrinsicBaseTxComplexities[Bandwidth];
  struct Row {
    Dimensions* d;
    // Bandwidth the kind adds on top of the base.
    uint64_t own;
  };
  // A new kind needs a line here as well as its definition above; without it, its bandwidth stays
  // 0.
  const Row rows[] = {
      {&IntrinsicImportTxComplexities, 36},
      {&IntrinsicExportTxComplexities, 36},
      {&IntrinsicCreateNetworkTxComplexities, 4},
      {&IntrinsicCreateChainTxComplexities, 82},
      {&IntrinsicTransferChainOwnershipTxComplexities, 44},
      {&IntrinsicRemoveChainValidatorTxComplexities, 60},
      {&IntrinsicTransformChainTxComplexities, 128},
      {&IntrinsicAddChainValidatorTxComplexities, 84},
      {&IntrinsicAddPermissionlessValidatorTxComplexities, 96},
      {&IntrinsicAddPermissionlessDelegatorTxComplexities, 84},
      {&IntrinsicConvertNetworkToL1TxComplexities, 80},
      {&IntrinsicRegisterL1ValidatorTxComplexities, 108},
      {&IntrinsicSetL1ValidatorWeightTxComplexities, 4},
      {&IntrinsicIncreaseL1ValidatorBalanceTxComplexities, 40},
      {&IntrinsicDisableL1ValidatorTxComplexities, 40},
  };
  // Assigns instead of adding, so a second call gives the same values: import is 58 + 36 = 94 each
  // time.
  for (const Row& r : rows) (*r.d)[Bandwidth] = base + r.own;
}

}  // namespace kiv::node::vms::platformvm::txs::fee
