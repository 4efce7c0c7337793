// Fixed complexity of each transaction kind, before its inputs, outputs,
// owners and authorisations are counted. The base row and every row's reads,
// writes and compute are constants; the other rows' bandwidth (base plus the
// kind's own fields) is filled by Init and never changed afterwards.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_FEE_INTRINSIC_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_FEE_INTRINSIC_H_

#include <cstdint>

#include "node/vms/components/gas/dimensions.h"

namespace kiv::node::vms::platformvm::txs::fee {

using components::gas::Dimensions;

// Sizes of the wire fields the bandwidth rows are made of.
inline constexpr uint64_t wireShortLen = 2;
inline constexpr uint64_t wireIntLen = 4;
inline constexpr uint64_t wireLongLen = 8;
inline constexpr uint64_t wireVersionLen = 2;

inline constexpr uint64_t intrinsicValidatorBandwidth = 44;
inline constexpr uint64_t intrinsicNetValidatorBandwidth = 76;
inline constexpr uint64_t intrinsicOutputBandwidth = 36;
inline constexpr uint64_t intrinsicStakeableLockedOutputBandwidth = 12;
inline constexpr uint64_t intrinsicSECP256k1FxOutputOwnersBandwidth = 16;
inline constexpr uint64_t intrinsicSECP256k1FxOutputBandwidth = 24;
inline constexpr uint64_t intrinsicInputBandwidth = 76;
inline constexpr uint64_t intrinsicStakeableLockedInputBandwidth = 12;
inline constexpr uint64_t intrinsicSECP256k1FxInputBandwidth = 8;
inline constexpr uint64_t intrinsicSECP256k1FxTransferableInputBandwidth = 16;
inline constexpr uint64_t intrinsicSECP256k1FxSignatureBandwidth = 69;
inline constexpr uint64_t intrinsicSECP256k1FxSignatureCompute = 200;
inline constexpr uint64_t intrinsicConvertNetworkToL1ValidatorBandwidth = 36;
inline constexpr uint64_t intrinsicBLSAggregateCompute = 5;
inline constexpr uint64_t intrinsicBLSVerifyCompute = 1000;
inline constexpr uint64_t intrinsicBLSPublicKeyValidationCompute = 50;
inline constexpr uint64_t intrinsicBLSPoPVerifyCompute = 1050;
inline constexpr uint64_t intrinsicWarpDBReads = 23;
inline constexpr uint64_t intrinsicPoPBandwidth = 144;
inline constexpr uint64_t intrinsicInputDBRead = 1;
inline constexpr uint64_t intrinsicInputDBWrite = 1;
inline constexpr uint64_t intrinsicOutputDBWrite = 1;
inline constexpr uint64_t intrinsicConvertNetworkToL1ValidatorDBWrite = 4;

// One row per kind; there is none for AdvanceTimeTx, RewardValidatorTx,
// AddValidatorTx and AddDelegatorTx.
extern Dimensions IntrinsicBaseTxComplexities;
extern Dimensions IntrinsicImportTxComplexities;
extern Dimensions IntrinsicExportTxComplexities;
extern Dimensions IntrinsicCreateNetworkTxComplexities;
extern Dimensions IntrinsicCreateChainTxComplexities;
extern Dimensions IntrinsicTransferChainOwnershipTxComplexities;
extern Dimensions IntrinsicRemoveChainValidatorTxComplexities;
extern Dimensions IntrinsicTransformChainTxComplexities;
extern Dimensions IntrinsicAddChainValidatorTxComplexities;
extern Dimensions IntrinsicAddPermissionlessValidatorTxComplexities;
extern Dimensions IntrinsicAddPermissionlessDelegatorTxComplexities;
extern Dimensions IntrinsicConvertNetworkToL1TxComplexities;
extern Dimensions IntrinsicRegisterL1ValidatorTxComplexities;
extern Dimensions IntrinsicSetL1ValidatorWeightTxComplexities;
extern Dimensions IntrinsicIncreaseL1ValidatorBalanceTxComplexities;
extern Dimensions IntrinsicDisableL1ValidatorTxComplexities;

// Fills the bandwidth of the 15 non-base rows.
void Init();

}  // namespace kiv::node::vms::platformvm::txs::fee

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_FEE_INTRINSIC_H_
