// Declared layouts of exchange-chain records. Only InitialState and
// Operation are written in this system; the rest fix offsets for readers
// and writers that do not exist here.
#ifndef KIV_NODE_VMS_XVM_TXS_LAYOUT_H_
#define KIV_NODE_VMS_XVM_TXS_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace kiv::node::vms::xvm::txs {

// Fixes the size and field offsets of each record as plain constants, one group per record. Within
// a group the fields are packed without gaps, so a field's width is the distance to the next
// offset, and the size is where the last field ends. Here the fields take 4, 8 and 8 bytes, which
// gives 20. Widening a field therefore means moving every later offset and the size with it.
inline constexpr size_t sizeIS = 20;
inline constexpr size_t offISFxIndex = 0;
inline constexpr size_t offISOutsLen = 4;
inline constexpr size_t offISOutsBlob = 12;

inline constexpr size_t sizeOp = 48;
inline constexpr size_t offOpAsset = 0;
inline constexpr size_t offOpUTXOIDs = 32;
inline constexpr size_t offOpFxOp = 40;
// Distance between list entries: entry 2 starts 72 bytes into the list.
inline constexpr size_t utxoIDStride = 36;

inline constexpr size_t offXKind = 0;
inline constexpr uint8_t xkindReserved = 0;
inline constexpr uint8_t xkindBase = 1;
inline constexpr uint8_t xkindCreateAsset = 2;
inline constexpr uint8_t xkindOperation = 3;
inline constexpr uint8_t xkindImport = 4;
inline constexpr uint8_t xkindExport = 5;

// The create-asset, operation, import and export groups below place their own first field at 16,
// right after these 16 bytes, so growing this size would shift them all.
inline constexpr size_t sizeBaseObj = 16;
inline constexpr size_t offBaseTx = 8;

inline constexpr size_t sizeCA = 52;
inline constexpr size_t offCAName = 16;
inline constexpr size_t offCASymbol = 24;
inline constexpr size_t offCADenom = 32;
inline constexpr size_t offCAStatesLen = 36;
inline constexpr size_t offCAStatesBlob = 44;

inline constexpr size_t sizeOpTx = 32;
inline constexpr size_t offOpsLen = 16;
inline constexpr size_t offOpsBlob = 24;

inline constexpr size_t sizeImport = 56;
inline constexpr size_t offImportSource = 16;
inline constexpr size_t offImportIns = 48;

inline constexpr size_t sizeExport = 56;
inline constexpr size_t offExportDest = 16;
inline constexpr size_t offExportOuts = 48;

inline constexpr size_t sizeBlk = 96;
inline constexpr size_t offBlkParent = 0;
inline constexpr size_t offBlkHeight = 32;
inline constexpr size_t offBlkTime = 40;
inline constexpr size_t offBlkRoot = 48;
inline constexpr size_t offBlkTxLen = 80;
inline constexpr size_t offBlkTxBlob = 88;

// Four bytes of count come first, so the 8-byte fields after it start at 4, 12, 20 and 28 and are
// not 8-byte aligned.
inline constexpr size_t genSize = 36;
inline constexpr size_t genOffCount = 0;
inline constexpr size_t genOffAliasLen = 4;
inline constexpr size_t genOffAliasBlob = 12;
inline constexpr size_t genOffTxLen = 20;
inline constexpr size_t genOffTxBlob = 28;

}  // namespace kiv::node::vms::xvm::txs

#endif  // KIV_NODE_VMS_XVM_TXS_LAYOUT_H_
