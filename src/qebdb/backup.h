// The backup stream: records of an 8-byte little-endian length followed by
// a KVList of that many bytes, with no header or trailer. DB::Backup writes
// one (stream.h does the reading), DB::Load reads one back; the replication
// writes change-feed records in the same format.
#ifndef KIV_QEBDB_BACKUP_H_
#define KIV_QEBDB_BACKUP_H_

#include <cstdint>
#include <functional>
#include <span>

#include "errors/error.h"
#include "qebdb/pb/kv.h"

namespace kiv::qebdb {

// The stream ended before a record began (a length read, no body).
inline constexpr Sentinel ErrStreamEOF{"EOF"};
// The stream ended inside a length or a record.
inline constexpr Sentinel ErrUnexpectedEOF{"unexpected EOF"};
// A record that no backup writes.
inline constexpr Sentinel ErrCorruptBackup{"corrupt backup stream"};

// The longest record Load accepts. A record holds at most about 100 MiB of
// batches plus one batch, whose last value may be as long as a value-log
// file (below 2 GiB).
inline constexpr uint64_t maxBackupRecordSize = uint64_t{4} << 30;

// Writes one record of list; the first write error.
Result<void> writeTo(const pb::KVList& list, const std::function<Result<void>(std::span<const uint8_t>)>& write);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_BACKUP_H_
