// Byte layout of platform-chain transactions: the kind byte, the 77-byte
// spending envelope with its output and input records and pools, each
// kind's object, and the credentials message.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_LAYOUT_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace kiv::node::vms::platformvm::txs {

// Kind byte at offset 0 of the root object.
enum Kind : uint8_t {
  // Zero is held back, so a zeroed kind byte matches none of the transaction kinds.
  kindReserved = 0,
  kindAdvanceTime = 1,
  kindRewardValidator = 2,
  kindBase = 3,
  kindImport = 4,
  kindExport = 5,
  kindCreateNetwork = 6,
  kindCreateChain = 7,
  kindTransferChainOwnership = 8,
  kindRemoveChainValidator = 9,
  kindTransformChain = 10,
  kindAddValidator = 11,
  kindAddChainValidator = 12,
  kindAddDelegator = 13,
  kindAddPermissionlessValidator = 14,
  kindAddPermissionlessDelegator = 15,
  kindRegisterL1Validator = 16,
  kindSetL1ValidatorWeight = 17,
  kindIncreaseL1ValidatorBalance = 18,
  kindDisableL1Validator = 19,
  kindConvertNetwork = 20,
};
// Has to name the highest enumerator: a kind added after 20 needs this line changed too.
inline constexpr uint8_t kindLast = kindConvertNetwork;

// Spending envelope (kinds 3 to 20).
inline constexpr size_t offKind = 0;
// Fields are packed without alignment gaps, each offset being the previous one plus that field's
// size. The kind takes 1 byte, so the network ID starts at 1 and, being 4 bytes long, puts the
// blockchain ID at 5.
inline constexpr size_t offNetworkID = 1;
inline constexpr size_t offBlockchainID = 5;
// The 32-byte ID before it gives 5 + 32 = 37. From here to the end of the envelope each field is
// an 8-byte pointer, whatever the length of its data.
inline constexpr size_t offOuts = 37;
inline constexpr size_t offOwnerAddrs = 45;
inline constexpr size_t offIns = 53;
inline constexpr size_t offSigIndices = 61;
inline constexpr size_t offMemo = 69;
// Also the offset of the first field of kinds 3 to 20. Those offsets are plain numbers, so a
// change to the envelope means shifting each of them by hand.
inline constexpr size_t spendSize = 77;

// Output record.
inline constexpr size_t outAssetID = 0;
inline constexpr size_t outStakeLock = 32;
inline constexpr size_t outAmount = 40;
inline constexpr size_t outThreshold = 48;
inline constexpr size_t outOwnerLock = 52;
// Start and count are in pool entries, not bytes: start 2 means the address at byte 2 * 20 = 40 of
// the pool.
inline constexpr size_t outAddrStart = 60;
inline constexpr size_t outAddrCount = 64;
// The fields end at 64 + 4 = 68, which leaves 4 spare bytes in each record; the writer leaves them
// zero.
inline constexpr size_t outStride = 72;
inline constexpr size_t addrStride = 20;

// Input record.
inline constexpr size_t inTxID = 0;
inline constexpr size_t inOutputIndex = 32;
inline constexpr size_t inAssetID = 36;
inline constexpr size_t inStakeLock = 68;
inline constexpr size_t inAmount = 76;
// Counts 4-byte signature indices in the pool, so start 3 is byte 12 of it.
inline constexpr size_t inSigStart = 84;
inline constexpr size_t inSigCount = 88;
// As with outputs, 4 bytes are spare: 88 + 4 = 92.
inline constexpr size_t inStride = 96;
inline constexpr size_t sigStride = 4;

// Credentials message.
inline constexpr size_t credsObjSize = 16;
inline constexpr size_t offCredsList = 0;
inline constexpr size_t offSigArray = 8;
inline constexpr size_t credEntry = 8;
inline constexpr size_t sigLen = 65;

// Shared blocks.
inline constexpr size_t ownerObjSize = 20;
inline constexpr size_t ownerObjThreshold = 0;
inline constexpr size_t ownerObjLocktime = 4;
inline constexpr size_t ownerObjAddrPtr = 12;
// A node ID of 20 bytes plus start, end and weight of 8 bytes each: 20 + 3 * 8 = 44.
inline constexpr size_t validatorSize = 44;
// One byte more than the public key and signature together, which take 48 + 96 = 144.
inline constexpr size_t signerSize = 145;
inline constexpr size_t blsPubLen = 48;
inline constexpr size_t blsSigLen = 96;
inline constexpr size_t idLen = 32;
inline constexpr size_t nodeIDLen = 20;

// Kind 1 and 2 (no envelope).
inline constexpr size_t offAdvanceTimeTime = 1;
inline constexpr size_t offRewardTxID = 1;
inline constexpr size_t sizeRewardValidator = 33;

// Kind 4.
inline constexpr size_t offImportSourceChain = 77;
// Separate from the envelope's input list at 53 and its index pool at 61, so the runs of these
// inputs count in the pool at 117.
inline constexpr size_t offImportInputs = 109;
inline constexpr size_t offImportSigIndices = 117;
inline constexpr size_t sizeImport = 125;

// Kind 5.
inline constexpr size_t offExportDestChain = 77;
inline constexpr size_t offExportOutputs = 109;
inline constexpr size_t offExportAddrs = 117;
inline constexpr size_t sizeExport = 125;

// Kind 6.
inline constexpr size_t offCN_Parent = 77;
inline constexpr size_t offCN_OwnerThreshold = 109;
inline constexpr size_t offCN_OwnerLocktime = 113;
// The owner block spans 109 to 129: 4 bytes of threshold, 8 of locktime, 8 of pointer.
inline constexpr size_t offCN_OwnerAddrPtr = 121;
inline constexpr size_t offCN_RestakeParent = 129;
inline constexpr size_t offCN_Admission = 130;
inline constexpr size_t offCN_Manager = 131;
// Three single bytes at 129, 130 and 131 come first, so this 8-byte field starts at 132 and is not
// aligned.
inline constexpr size_t offCN_Threshold = 132;
inline constexpr size_t offCN_Validators = 140;
// The validator records hold starts into this pool and the next one, so all three lists have to
// come from the same write.
inline constexpr size_t offCN_ValNodeIDPool = 148;
inline constexpr size_t offCN_ValAddrPool = 156;
inline constexpr size_t offCN_ManagerChainID = 164;
inline constexpr size_t offCN_ManagerAddress = 196;
inline constexpr size_t sizeCNTx = 204;

// Kind 7.
inline constexpr size_t offCreateChainID = 77;
inline constexpr size_t offCreateChainVMID = 109;
inline constexpr size_t offCreateChainName = 141;
inline constexpr size_t offCreateChainFxIDs = 149;
inline constexpr size_t offCreateChainGenesis = 157;
inline constexpr size_t offCreateChainAuth = 165;
inline constexpr size_t sizeCreateChain = 173;

// Kind 8.
inline constexpr size_t offTransferChain = 77;
inline constexpr size_t offTransferChainAuth = 109;
inline constexpr size_t offTransferOwnerThreshold = 117;
inline constexpr size_t offTransferOwnerLocktime = 121;
inline constexpr size_t offTransferOwnerAddrs = 129;
inline constexpr size_t sizeTransferChainOwnership = 137;

// Kind 9.
inline constexpr size_t offRemoveNodeID = 77;
// The node ID is stored in place with its 20 bytes, not behind a pointer: 77 + 20 = 97.
inline constexpr size_t offRemoveChain = 97;
inline constexpr size_t offRemoveChainAuth = 129;
inline constexpr size_t sizeRemove = 137;

// Kind 10.
inline constexpr size_t offTransformChain = 77;
inline constexpr size_t offTransformAssetID = 109;
inline constexpr size_t offTransformInitialSupply = 141;
inline constexpr size_t offTransformMaximumSupply = 149;
inline constexpr size_t offTransformMinConsumptionRate = 157;
inline constexpr size_t offTransformMaxConsumptionRate = 165;
inline constexpr size_t offTransformMinValidatorStake = 173;
inline constexpr size_t offTransformMaxValidatorStake = 181;
// The fields turn from 8 to 4 bytes here, giving 189, 193, 197 and then 201, where an 8-byte stake
// follows.
inline constexpr size_t offTransformMinStakeDuration = 189;
inline constexpr size_t offTransformMaxStakeDuration = 193;
inline constexpr size_t offTransformMinDelegationFee = 197;
inline constexpr size_t offTransformMinDelegatorStake = 201;
inline constexpr size_t offTransformMaxValidatorWeightFactor = 209;
// The factor before it is a single byte, hence the step from 209 to 210.
inline constexpr size_t offTransformUptimeRequirement = 210;
inline constexpr size_t offTransformChainAuth = 214;
inline constexpr size_t sizeTransformChain = 222;

// Kind 11.
inline constexpr size_t offAVValidator = 77;
inline constexpr size_t offAVStakeOuts = 121;
inline constexpr size_t offAVStakeAddrs = 129;
inline constexpr size_t offAVRewardsThreshold = 137;
inline constexpr size_t offAVRewardsLocktime = 141;
inline constexpr size_t offAVRewardsAddrs = 149;
// Four bytes that kind 13 does not have. Up to here the two kinds share the same offsets, so this
// object ends at 161 and the delegator's at 157.
inline constexpr size_t offAVDelegationShares = 157;
inline constexpr size_t addValidatorSize = 161;

// Kind 12.
inline constexpr size_t offACVValidator = 77;
inline constexpr size_t offACVChain = 121;
inline constexpr size_t offACVChainAuth = 153;
inline constexpr size_t addChainValidatorSize = 161;

// Kind 13.
inline constexpr size_t offADValidator = 77;
inline constexpr size_t offADStakeOuts = 121;
inline constexpr size_t offADStakeAddrs = 129;
inline constexpr size_t offADRewardsThreshold = 137;
inline constexpr size_t offADRewardsLocktime = 141;
inline constexpr size_t offADRewardsAddrs = 149;
inline constexpr size_t addDelegatorSize = 157;

// Kind 14.
inline constexpr size_t offAPVValidator = 77;
inline constexpr size_t offAPVChain = 121;
inline constexpr size_t offAPVSigner = 153;
// The signer block lies in place before it: 153 + 145 = 298.
inline constexpr size_t offAPVStakeOuts = 298;
inline constexpr size_t offAPVStakeAddrs = 306;
inline constexpr size_t offAPVValRewardsThreshold = 314;
inline constexpr size_t offAPVValRewardsLocktime = 318;
inline constexpr size_t offAPVValRewardsAddrs = 326;
// A second owner block directly after the first, 20 bytes on: 314 + 20 = 334.
inline constexpr size_t offAPVDelRewardsThreshold = 334;
inline constexpr size_t offAPVDelRewardsLocktime = 338;
inline constexpr size_t offAPVDelRewardsAddrs = 346;
inline constexpr size_t offAPVDelegationShares = 354;
inline constexpr size_t addPermissionlessValidatorSize = 358;

// Kind 15.
inline constexpr size_t offAPDValidator = 77;
inline constexpr size_t offAPDChain = 121;
// There is no signer block in this kind, so the stake outputs follow the 32-byte chain ID at once:
// 121 + 32 = 153.
inline constexpr size_t offAPDStakeOuts = 153;
inline constexpr size_t offAPDStakeAddrs = 161;
inline constexpr size_t offAPDRewardsThreshold = 169;
inline constexpr size_t offAPDRewardsLocktime = 173;
inline constexpr size_t offAPDRewardsAddrs = 181;
inline constexpr size_t addPermissionlessDelegatorSize = 189;

// Kind 16.
inline constexpr size_t offRegisterBalance = 77;
inline constexpr size_t offRegisterPoP = 85;
// The 96-byte proof is stored in place, 85 + 96 = 181; the message itself sits behind an 8-byte
// pointer.
inline constexpr size_t offRegisterMessage = 181;
inline constexpr size_t sizeRegisterL1Validator = 189;

// Kind 17.
inline constexpr size_t offSetWeightMessage = 77;
inline constexpr size_t sizeSetWeight = 85;

// Kind 18.
inline constexpr size_t offIncreaseValidationID = 77;
inline constexpr size_t offIncreaseBalance = 109;
inline constexpr size_t sizeIncrease = 117;

// Kind 19.
inline constexpr size_t offDisableValidationID = 77;
inline constexpr size_t offDisableAuth = 109;
inline constexpr size_t sizeDisable = 117;

// Kind 20.
inline constexpr size_t offCV_Network = 77;
inline constexpr size_t offCV_Parent = 109;
inline constexpr size_t offCV_ManagerChainID = 141;
inline constexpr size_t offCV_ManagerAddress = 173;
inline constexpr size_t offCV_Validators = 181;
inline constexpr size_t offCV_ValNodeIDPool = 189;
inline constexpr size_t offCV_ValAddrPool = 197;
inline constexpr size_t offCV_AuthPtr = 205;
// Same order and sizes as the security fields of kind 6, which start at 129 there; the two sets of
// offsets must not be mixed.
inline constexpr size_t offCV_RestakeParent = 213;
inline constexpr size_t offCV_Admission = 214;
inline constexpr size_t offCV_Manager = 215;
inline constexpr size_t offCV_Threshold = 216;
inline constexpr size_t sizeCVTx = 224;

// Network validator record.
inline constexpr size_t nvWeight = 0;
inline constexpr size_t nvBalance = 8;
inline constexpr size_t nvSignerPub = 16;
inline constexpr size_t nvSignerPoP = 64;
// The key and the proof fill 16 to 160 without a gap: 16 + 48 = 64 and 64 + 96 = 160. Start and
// length of the node ID count bytes of its pool.
inline constexpr size_t nvNodeIDStart = 160;
inline constexpr size_t nvNodeIDLen = 164;
inline constexpr size_t nvRemThreshold = 168;
inline constexpr size_t nvRemAddrStart = 172;
inline constexpr size_t nvRemAddrCount = 176;
inline constexpr size_t nvDeacThreshold = 180;
// Indexes the same address pool as the run at 172, counted in addresses.
inline constexpr size_t nvDeacAddrStart = 184;
inline constexpr size_t nvDeacAddrCount = 188;
// The last field ends at 188 + 4 = 192, so unlike the output and input records this one has no
// spare bytes.
inline constexpr size_t nvStride = 192;

// Declared limits; the writers do not check them.
inline constexpr size_t MaxNameLen = 128;
inline constexpr size_t MaxGenesisLen = 1048576;
inline constexpr size_t MaxChainAddressLength = 4096;

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_LAYOUT_H_
