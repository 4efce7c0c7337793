// The store's error values. Callers compare them by identity; a value
// wrapped with context by y::Wrap keeps only its text.
#ifndef KIV_QEBDB_ERRORS_H_
#define KIV_QEBDB_ERRORS_H_

#include "errors/error.h"

namespace kiv::qebdb {

// Memtable rotation: no room for the request.
inline constexpr Sentinel errNoRoom{"No room for write"};
// Options: ValueLogFileSize outside [1 MiB, 2 GiB).
inline constexpr Sentinel ErrValueLogSize{"Invalid ValueLogFileSize, must be in range [1MB, 2GB)"};
inline constexpr Sentinel ErrKeyNotFound{"Key not found"};
inline constexpr Sentinel ErrTxnTooBig{"Txn is too big to fit into one request"};
inline constexpr Sentinel ErrConflict{"Transaction Conflict. Please retry"};
inline constexpr Sentinel ErrReadOnlyTxn{"No sets or deletes are allowed in a read-only transaction"};
inline constexpr Sentinel ErrDiscardedTxn{"This transaction has been discarded. Create a new one"};
inline constexpr Sentinel ErrEmptyKey{"Key cannot be empty"};
inline constexpr Sentinel ErrInvalidKey{"Key is using a reserved !vedada! prefix"};
inline constexpr Sentinel ErrBannedKey{"Key is using the banned prefix"};
inline constexpr Sentinel ErrNoRewrite{"Value log GC attempt didn't result in any cleanup"};
inline constexpr Sentinel ErrRejected{"Value log GC request rejected"};
inline constexpr Sentinel ErrTruncateNeeded{"Log truncate required to run DB. This might result in data loss"};
inline constexpr Sentinel ErrBlockedWrites{"Writes are blocked, possibly due to DropAll or Close"};
inline constexpr Sentinel ErrNilCallback{"Callback cannot be nil"};
inline constexpr Sentinel ErrEncryptionKeyMismatch{"Encryption key mismatch"};
inline constexpr Sentinel ErrInvalidDataKeyID{"Invalid datakey id"};
// The text is kept as released, missing blank included.
inline constexpr Sentinel ErrInvalidEncryptionKey{"Encryption key's length should beeither 16, 24, or 32 bytes"};
inline constexpr Sentinel ErrDBClosed{"DB Closed"};
inline constexpr Sentinel errFillTables{"Unable to fill tables"};
inline constexpr Sentinel errBadMagic{"manifest has bad magic"};
inline constexpr Sentinel errBadChecksum{"manifest has checksum mismatch"};
// Log replay: stop iterating, and cut the log here.
inline constexpr Sentinel errStop{"Stop iteration"};
inline constexpr Sentinel errTruncate{"Do truncate"};
// Close could not flush every memtable (level 0 stayed full, or the flush
// kept failing).
inline constexpr Sentinel ErrUnflushedMemtables{"memtables left unflushed"};

// Open: a damaged record with intact records after it, in a file whose
// torn tail an open would cut (the newest value log, the MANIFEST): not a
// torn tail, so nothing is cut.
inline constexpr Sentinel ErrDamagedRecord{"damaged record followed by intact data"};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_ERRORS_H_
