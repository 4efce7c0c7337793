// The state of a restore-on-boot, kept in the store's directory across
// restarts. While the restore runs the directory holds "restoring" (and the
// version the physical snapshot brought, from which the incrementals
// apply); once a node has come up without a complete restore it holds
// "unrestored": the store's writes are then not the bucket's history, and
// nothing may be uploaded over a bucket that holds history. A complete
// restore removes the file. Physical snapshots never copy it.
#ifndef KIV_DATABASE_QEBDB_RESTORE_MARKER_H_
#define KIV_DATABASE_QEBDB_RESTORE_MARKER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::database::qebdb {

inline constexpr std::string_view restoreMarkerName = "REPLICATE-RESTORE";

struct restoreMarker {
  enum class State { none, restoring, unrestored };
  State state = State::none;
  uint64_t base = 0;  // restoring: the store's version before any incremental
};

// The marker of `dir`; none when there is no file. A file that cannot be
// read or parsed counts as unrestored.
restoreMarker readRestoreMarker(const std::string& dir);
// Replaces the marker (written under a temporary name, flushed, renamed,
// the directory flushed).
Result<void> writeRestoreMarker(const std::string& dir, const restoreMarker& m);
// Removes it (a missing one is no error) and flushes the directory.
Result<void> removeRestoreMarker(const std::string& dir);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_RESTORE_MARKER_H_
