// The meta bits of an entry, one byte stored beside every value. Bits 0x10
// and 0x20 are not assigned; the backup stream keeps only the low six bits.
#ifndef KIV_QEBDB_META_H_
#define KIV_QEBDB_META_H_

#include <cstdint>

namespace kiv::qebdb {

// The entry deletes its key (a tombstone).
inline constexpr uint8_t bitDelete = 0x01;
// The stored value is a 12-byte value pointer into the value log.
inline constexpr uint8_t bitValuePointer = 0x02;
// Compaction may drop all older versions of the key below the discard
// timestamp.
inline constexpr uint8_t bitDiscardEarlierVersions = 0x04;
// Compaction neither counts nor drops the entry by the version rules.
inline constexpr uint8_t bitMergeEntry = 0x08;
// Written as part of a transaction; valid on replay only with its finishing
// entry.
inline constexpr uint8_t bitTxn = 0x40;
// Ends a transaction; the value is the commit timestamp in decimal.
inline constexpr uint8_t bitFinTxn = 0x80;

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_META_H_
