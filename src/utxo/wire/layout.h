// Field offsets and object sizes of the record shapes.
#ifndef KIV_UTXO_WIRE_LAYOUT_H_
#define KIV_UTXO_WIRE_LAYOUT_H_

#include <cstddef>

namespace kiv::utxo::wire {

// Fixes where each field sits inside a record's object on the wire. Offsets count from the start
// of the object, not from the two-byte envelope, and a Size constant covers the fixed part alone.
// A list field takes 8 bytes there while its entries lie outside: two addresses of AddressStride
// add 40 bytes beyond SizeTransferOutput. Writers and readers must agree on these numbers, so
// changing one makes records already encoded read wrongly.
inline constexpr size_t AddressStride = 20;
inline constexpr size_t SigIndexStride = 4;
inline constexpr size_t BLS12381PubKeyLen = 48;
inline constexpr size_t BLS12381AttestedHashLen = 32;
inline constexpr size_t BLS12381AggSigLen = 96;

// An 8-byte amount, 8-byte locktime and 4-byte threshold put the address list at 20, and its 8
// bytes end the object at 28.
inline constexpr size_t OffsetTransferOutput_Amount = 0;
inline constexpr size_t OffsetTransferOutput_Locktime = 8;
inline constexpr size_t OffsetTransferOutput_Threshold = 16;
inline constexpr size_t OffsetTransferOutput_AddressList = 20;
inline constexpr size_t SizeTransferOutput = 28;

inline constexpr size_t OffsetTransferInput_Amount = 0;
inline constexpr size_t OffsetTransferInput_SigIndices = 8;
inline constexpr size_t SizeTransferInput = 16;

// The TransferOutput layout without the amount, so each offset is 8 lower: the address list moves
// from 20 to 12.
inline constexpr size_t OffsetMintOutput_Locktime = 0;
inline constexpr size_t OffsetMintOutput_Threshold = 8;
inline constexpr size_t OffsetMintOutput_AddressList = 12;
inline constexpr size_t SizeMintOutput = 20;

// SecurityLevel has 4 bytes here but 8 in the post-quantum outputs, so their offsets are not
// interchangeable.
inline constexpr size_t OffsetCredential_SecurityLevel = 0;
inline constexpr size_t OffsetCredential_Signatures = 4;
inline constexpr size_t OffsetCredential_PubKeys = 12;
inline constexpr size_t SizeCredential = 20;

// The 32-byte hash is stored inline. The threshold's slot runs from 32 to 40, and the key count
// lies 4 bytes into the PubKeys field, at 44.
inline constexpr size_t OffsetAttestationOutput_AttestedHash = 0;
inline constexpr size_t OffsetAttestationOutput_Threshold = 32;
inline constexpr size_t OffsetAttestationOutput_PubKeys = 40;
inline constexpr size_t SizeAttestationOutput = 48;

// Same numbers as MintOutput; the shape byte, 9 against 3, tells the two apart.
inline constexpr size_t OffsetOutputOwners_Locktime = 0;
inline constexpr size_t OffsetOutputOwners_Threshold = 8;
inline constexpr size_t OffsetOutputOwners_AddressList = 12;
inline constexpr size_t SizeOutputOwners = 20;

// Both IDs are inline: 32 + 4 + 32 = 68, where the 8-byte output field starts.
inline constexpr size_t OffsetUTXO_TxID = 0;
inline constexpr size_t OffsetUTXO_OutputIndex = 32;
inline constexpr size_t OffsetUTXO_AssetID = 36;
inline constexpr size_t OffsetUTXO_Output = 68;
inline constexpr size_t SizeUTXO = 76;

inline constexpr size_t OffsetLockedOutput_Locktime = 0;
inline constexpr size_t OffsetLockedOutput_TransferOut = 8;
inline constexpr size_t SizeLockedOutput = 16;

// SecurityLevel and Threshold each get an 8-byte slot, which keeps Locktime and PubKeys on
// multiples of 8 within the object. The stride of PubKeys depends on the level, so the list cannot
// be split without it.
inline constexpr size_t OffsetPQOutputOwners_SecurityLevel = 0;
inline constexpr size_t OffsetPQOutputOwners_Locktime = 8;
inline constexpr size_t OffsetPQOutputOwners_Threshold = 16;
inline constexpr size_t OffsetPQOutputOwners_PubKeys = 24;
inline constexpr size_t SizePQOutputOwners = 32;

// The amount comes in after the level, so the later fields sit 8 above their PQOutputOwners
// offsets.
inline constexpr size_t OffsetPQTransferOutput_SecurityLevel = 0;
inline constexpr size_t OffsetPQTransferOutput_Amount = 8;
inline constexpr size_t OffsetPQTransferOutput_Locktime = 16;
inline constexpr size_t OffsetPQTransferOutput_Threshold = 24;
inline constexpr size_t OffsetPQTransferOutput_PubKeys = 32;
inline constexpr size_t SizePQTransferOutput = 40;

inline constexpr size_t OffsetPQMintOutput_SecurityLevel = 0;
inline constexpr size_t OffsetPQMintOutput_Locktime = 8;
inline constexpr size_t OffsetPQMintOutput_Threshold = 16;
inline constexpr size_t OffsetPQMintOutput_PubKeys = 24;
inline constexpr size_t SizePQMintOutput = 32;

// Post-quantum public-key strides by security level (0 to 2).
inline constexpr size_t MLDSAPubKeyStride[3] = {1312, 1952, 2592};
// Must agree with publicKeyLen in slhdsafx::Levels. Two level 1 keys take 2 * 48 = 96 bytes.
inline constexpr size_t SLHDSAPubKeyStride[3] = {32, 48, 64};

// Reserved shapes: numbers fixed, no writer or reader.
inline constexpr size_t OffsetMintOperation_SigIndices = 0;
inline constexpr size_t OffsetMintOperation_MintOutput = 8;
inline constexpr size_t OffsetMintOperation_TransferOutput = 16;
inline constexpr size_t SizeMintOperation = 24;
inline constexpr size_t OffsetAttestationInput_SignerBitmap = 0;
inline constexpr size_t SizeAttestationInput = 8;
inline constexpr size_t OffsetTransferableOut_AssetID = 0;
inline constexpr size_t OffsetTransferableOut_Output = 32;
inline constexpr size_t SizeTransferableOut = 40;
// Matches the UTXO layout offset for offset, with an input in place of the output at 68.
inline constexpr size_t OffsetTransferableIn_TxID = 0;
inline constexpr size_t OffsetTransferableIn_OutputIndex = 32;
inline constexpr size_t OffsetTransferableIn_AssetID = 36;
inline constexpr size_t OffsetTransferableIn_Input = 68;
inline constexpr size_t SizeTransferableIn = 76;
inline constexpr size_t OffsetPChainOwner_Threshold = 0;
inline constexpr size_t OffsetPChainOwner_AddressList = 4;
inline constexpr size_t SizePChainOwner = 12;
inline constexpr size_t OffsetSignedTx_UnsignedBytes = 0;
inline constexpr size_t OffsetSignedTx_CredentialCount = 8;
inline constexpr size_t OffsetSignedTx_CredentialBytes = 12;
inline constexpr size_t SizeSignedTx = 20;
inline constexpr size_t OffsetNFTMintOutput_GroupID = 0;
// The 4-byte group ID puts this 8-byte field at 4, so it cannot be accessed as an aligned
// uint64_t.
inline constexpr size_t OffsetNFTMintOutput_Locktime = 4;
inline constexpr size_t OffsetNFTMintOutput_Threshold = 12;
inline constexpr size_t OffsetNFTMintOutput_AddressList = 16;
inline constexpr size_t SizeNFTMintOutput = 24;
inline constexpr size_t OffsetNFTTransferOutput_GroupID = 0;
inline constexpr size_t OffsetNFTTransferOutput_Locktime = 4;
inline constexpr size_t OffsetNFTTransferOutput_Threshold = 12;
inline constexpr size_t OffsetNFTTransferOutput_AddressList = 16;
inline constexpr size_t OffsetNFTTransferOutput_Payload = 24;
inline constexpr size_t SizeNFTTransferOutput = 32;
// NetworkID has an 8-byte slot; the inline 32-byte BlockchainID runs from 8 to 40, and three
// 8-byte fields follow.
inline constexpr size_t OffsetXVMBaseTx_NetworkID = 0;
inline constexpr size_t OffsetXVMBaseTx_BlockchainID = 8;
inline constexpr size_t OffsetXVMBaseTx_Outputs = 40;
inline constexpr size_t OffsetXVMBaseTx_Inputs = 48;
inline constexpr size_t OffsetXVMBaseTx_Memo = 56;
inline constexpr size_t SizeXVMBaseTx = 64;
inline constexpr size_t OffsetNFTMintOperation_SigIndices = 0;
inline constexpr size_t OffsetNFTMintOperation_GroupID = 8;
inline constexpr size_t OffsetNFTMintOperation_Payload = 12;
inline constexpr size_t OffsetNFTMintOperation_OwnersCount = 20;
inline constexpr size_t OffsetNFTMintOperation_OwnersBytes = 24;
inline constexpr size_t SizeNFTMintOperation = 36;
inline constexpr size_t OffsetNFTTransferOp_SigIndices = 0;
inline constexpr size_t OffsetNFTTransferOp_Output = 8;
inline constexpr size_t SizeNFTTransferOp = 16;
// Same numbers as OutputOwners, under shape 21 instead of 9.
inline constexpr size_t OffsetOwnedOutput_Locktime = 0;
inline constexpr size_t OffsetOwnedOutput_Threshold = 8;
inline constexpr size_t OffsetOwnedOutput_AddressList = 12;
inline constexpr size_t SizeOwnedOutput = 20;
inline constexpr size_t OffsetBurnOperation_SigIndices = 0;
inline constexpr size_t SizeBurnOperation = 8;

}  // namespace kiv::utxo::wire

#endif  // KIV_UTXO_WIRE_LAYOUT_H_
