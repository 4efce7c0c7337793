// Protocol constants: gas costs, limits and blob sizes, in the units the
// protocol states them (gas, bytes, blobs, wei).
#ifndef KIV_ETHDATA_PARAMS_PROTOCOL_PARAMS_H_
#define KIV_ETHDATA_PARAMS_PROTOCOL_PARAMS_H_

#include <cstdint>

#include <gmpxx.h>

namespace kiv::ethdata::params {

inline constexpr uint64_t Wei = 1;
inline constexpr uint64_t FullImmutabilityThreshold = 90'000;
// A block's gas limit must differ from its parent's by less than the parent's limit divided by
// this. With a parent limit of 30,000,000 the bound is 29,296.
inline constexpr uint64_t GasLimitBoundDivisor = 1'024;
inline constexpr uint64_t MinGasLimit = 5'000;
// Equal to 2^63 - 1, so a permitted gas limit also fits a signed 64-bit integer.
inline constexpr uint64_t MaxGasLimit = 9'223'372'036'854'775'807;
inline constexpr uint64_t GenesisGasLimit = 4'712'388;
// Equal to 2^24.
inline constexpr uint64_t MaxTxGas = 16'777'216;
inline constexpr uint64_t MaximumExtraDataSize = 256;
inline constexpr uint64_t ExpByteGas = 10;
inline constexpr uint64_t SloadGas = 50;
inline constexpr uint64_t CallValueTransferGas = 9'000;
inline constexpr uint64_t CallNewAccountGas = 25'000;
inline constexpr uint64_t TxGas = 21'000;
// The sum of TxGas and CreateGas: 21,000 + 32,000. Changing either one does not update this
// literal.
inline constexpr uint64_t TxGasContractCreation = 53'000;
inline constexpr uint64_t TxDataZeroGas = 4;
// Memory of w words costs MemoryGas * w + w * w / QuadCoeffDiv. For 1,024 bytes, w is 32 and the
// cost is 96 + 2 = 98 gas.
inline constexpr uint64_t QuadCoeffDiv = 512;
inline constexpr uint64_t LogDataGas = 8;
// Gas handed to the callee of a call that transfers value, on top of what the caller passes along.
inline constexpr uint64_t CallStipend = 2'300;
inline constexpr uint64_t Keccak256Gas = 30;
// Charged per 32-byte word, rounded up. Hashing 33 bytes takes two words and costs 30 + 2 * 6 = 42
// gas.
inline constexpr uint64_t Keccak256WordGas = 6;
inline constexpr uint64_t InitCodeWordGas = 2;
inline constexpr uint64_t SstoreSetGas = 20'000;
inline constexpr uint64_t SstoreResetGas = 5'000;
inline constexpr uint64_t SstoreClearGas = 5'000;
inline constexpr uint64_t SstoreRefundGas = 15'000;
inline constexpr uint64_t NetSstoreNoopGas = 200;
inline constexpr uint64_t NetSstoreInitGas = 20'000;
inline constexpr uint64_t NetSstoreCleanGas = 5'000;
inline constexpr uint64_t NetSstoreDirtyGas = 200;
inline constexpr uint64_t NetSstoreClearRefund = 15'000;
// NetSstoreCleanGas less NetSstoreNoopGas: 5,000 - 200. The next refund follows the same pattern
// from NetSstoreInitGas: 20,000 - 200.
inline constexpr uint64_t NetSstoreResetRefund = 4'800;
inline constexpr uint64_t NetSstoreResetClearRefund = 19'800;
// A storage write fails when the gas left is at or below this. It equals CallStipend, so a callee
// running on the stipend alone cannot write storage.
inline constexpr uint64_t SstoreSentryGasEIP2200 = 2'300;
inline constexpr uint64_t SstoreSetGasEIP2200 = 20'000;
inline constexpr uint64_t SstoreResetGasEIP2200 = 5'000;
inline constexpr uint64_t SstoreClearsScheduleRefundEIP2200 = 15'000;
inline constexpr uint64_t ColdAccountAccessCostEIP2929 = 2'600;
inline constexpr uint64_t ColdSloadCostEIP2929 = 2'100;
inline constexpr uint64_t WarmStorageReadCostEIP2929 = 100;
// Made up of 5,000 - 2,100 + 1,900: the reset cost less the cold load cost, plus the access list
// price of one storage key.
inline constexpr uint64_t SstoreClearsScheduleRefundEIP3529 = 4'800;
inline constexpr uint64_t JumpdestGas = 1;
inline constexpr uint64_t EpochDuration = 30'000;
inline constexpr uint64_t CreateDataGas = 200;
inline constexpr uint64_t CallCreateDepth = 1'024;
inline constexpr uint64_t ExpGas = 10;
inline constexpr uint64_t LogGas = 375;
inline constexpr uint64_t CopyGas = 3;
inline constexpr uint64_t StackLimit = 1'024;
inline constexpr uint64_t TierStepGas = 0;
inline constexpr uint64_t LogTopicGas = 375;
inline constexpr uint64_t CreateGas = 32'000;
inline constexpr uint64_t Create2Gas = 32'000;
inline constexpr uint64_t CreateNGasEip4762 = 1'000;
inline constexpr uint64_t SelfdestructRefundGas = 24'000;
inline constexpr uint64_t MemoryGas = 3;
inline constexpr uint64_t TxDataNonZeroGasFrontier = 68;
inline constexpr uint64_t TxDataNonZeroGasEIP2028 = 16;
inline constexpr uint64_t TxTokenPerNonZeroByte = 4;
// Each zero byte of call data counts as one token and each non-zero byte as four. A hundred
// non-zero bytes make 400 tokens, a floor of 4,000 gas above TxGas.
inline constexpr uint64_t TxCostFloorPerToken = 10;
// Listing an address prepays its cold access: 2,400 plus a warm read of 100 is 2,500, against
// 2,600 when unlisted. For a storage key it is 2,000 against 2,100.
inline constexpr uint64_t TxAccessListAddressGas = 2'400;
inline constexpr uint64_t TxAccessListStorageKeyGas = 1'900;
inline constexpr uint64_t TxAuthTupleGas = 12'500;
inline constexpr uint64_t CallGasFrontier = 40;
inline constexpr uint64_t CallGasEIP150 = 700;
inline constexpr uint64_t BalanceGasFrontier = 20;
inline constexpr uint64_t BalanceGasEIP150 = 400;
inline constexpr uint64_t BalanceGasEIP1884 = 700;
inline constexpr uint64_t ExtcodeSizeGasFrontier = 20;
inline constexpr uint64_t ExtcodeSizeGasEIP150 = 700;
// One operation has several prices because old blocks must be replayed at the price of their own
// fork. Altering an earlier value changes the result of executing those blocks.
inline constexpr uint64_t SloadGasFrontier = 50;
inline constexpr uint64_t SloadGasEIP150 = 200;
inline constexpr uint64_t SloadGasEIP1884 = 800;
inline constexpr uint64_t SloadGasEIP2200 = 800;
inline constexpr uint64_t ExtcodeHashGasConstantinople = 400;
inline constexpr uint64_t ExtcodeHashGasEIP1884 = 700;
inline constexpr uint64_t SelfdestructGasEIP150 = 5'000;
inline constexpr uint64_t ExpByteFrontier = 10;
inline constexpr uint64_t ExpByteEIP158 = 50;
inline constexpr uint64_t ExtcodeCopyBaseFrontier = 20;
inline constexpr uint64_t ExtcodeCopyBaseEIP150 = 700;
inline constexpr uint64_t CreateBySelfdestructGas = 25'000;
// The base fee moves by at most one eighth per block. After a full block, 1,000,000,000 wei
// becomes 1,125,000,000.
inline constexpr uint64_t DefaultBaseFeeChangeDenominator = 8;
// The gas target is the block's gas limit divided by this, so a block at twice its target is full.
inline constexpr uint64_t DefaultElasticityMultiplier = 2;
inline constexpr uint64_t InitialBaseFee = 1'000'000'000;
inline constexpr uint64_t MaxCodeSize = 65'536;
// Twice MaxCodeSize, written as its own literal, so the two must be changed together to keep that
// ratio.
inline constexpr uint64_t MaxInitCodeSize = 131'072;
inline constexpr uint64_t EcrecoverGas = 3'000;
inline constexpr uint64_t Sha256BaseGas = 60;
inline constexpr uint64_t Sha256PerWordGas = 12;
inline constexpr uint64_t Ripemd160BaseGas = 600;
inline constexpr uint64_t Ripemd160PerWordGas = 120;
inline constexpr uint64_t IdentityBaseGas = 15;
inline constexpr uint64_t IdentityPerWordGas = 3;
inline constexpr uint64_t Bn256AddGasByzantium = 500;
inline constexpr uint64_t Bn256AddGasIstanbul = 150;
inline constexpr uint64_t Bn256ScalarMulGasByzantium = 40'000;
inline constexpr uint64_t Bn256ScalarMulGasIstanbul = 6'000;
inline constexpr uint64_t Bn256PairingBaseGasByzantium = 100'000;
// A pairing check costs the base plus a charge for each pair of points. Two pairs cost 45,000 + 2
// * 34,000 = 113,000 gas.
inline constexpr uint64_t Bn256PairingBaseGasIstanbul = 45'000;
inline constexpr uint64_t Bn256PairingPerPointGasByzantium = 80'000;
inline constexpr uint64_t Bn256PairingPerPointGasIstanbul = 34'000;
inline constexpr uint64_t Bls12381G1AddGas = 375;
inline constexpr uint64_t Bls12381G1MulGas = 12'000;
inline constexpr uint64_t Bls12381G2AddGas = 600;
inline constexpr uint64_t Bls12381G2MulGas = 22'500;
inline constexpr uint64_t Bls12381PairingBaseGas = 37'700;
inline constexpr uint64_t Bls12381PairingPerPairGas = 32'600;
inline constexpr uint64_t Bls12381MapG1Gas = 5'500;
inline constexpr uint64_t Bls12381MapG2Gas = 23'800;
inline constexpr uint64_t P256VerifyGas = 6'900;
inline constexpr uint64_t RefundQuotient = 2;
// Refunds are capped at the gas used divided by this. For 100,000 gas used the cap is 20,000,
// where the earlier quotient of 2 allowed 50,000.
inline constexpr uint64_t RefundQuotientEIP3529 = 5;
inline constexpr uint64_t BlobTxBytesPerFieldElement = 32;
inline constexpr uint64_t BlobTxFieldElementsPerBlob = 4'096;
// Equal to the blob's size in bytes, 32 * 4,096, so one unit of blob gas stands for one byte.
inline constexpr uint64_t BlobTxBlobGasPerBlob = 131'072;
inline constexpr uint64_t BlobTxMinBlobGasprice = 1;
inline constexpr uint64_t BlobTxPointEvaluationPrecompileGas = 50'000;
inline constexpr uint64_t BlobTxMaxBlobs = 6;
inline constexpr uint64_t BlobBaseCost = 8'192;
// Block hashes are kept in a ring: block n uses slot n modulo 8,191, so a new hash overwrites the
// one from 8,191 blocks earlier.
inline constexpr uint64_t HistoryServeWindow = 8'191;
// Equal to 2^23 bytes, or 8 MiB.
inline constexpr uint64_t MaxBlockSize = 8'388'608;

// Proof-of-work difficulty values, filled by Init.
extern mpz_class DifficultyBoundDivisor;  // 2,048
// One adjustment step is the parent difficulty divided by DifficultyBoundDivisor, which at this
// value is 131,072 / 2,048 = 64.
extern mpz_class GenesisDifficulty;       // 131,072
extern mpz_class MinimumDifficulty;       // 131,072
extern mpz_class DurationLimit;           // 13

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_PROTOCOL_PARAMS_H_
