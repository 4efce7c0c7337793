// Recovery from memtable log files that keep the store from opening: they
// are moved aside under a name that says why, never deleted, so that their
// unflushed writes stay at hand for a manual recovery.
#ifndef KIV_DATABASE_QEBDB_STALE_MEM_H_
#define KIV_DATABASE_QEBDB_STALE_MEM_H_

#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::database::qebdb {

// What a memtable log file of `dir` is renamed to: "<name>.stale", or
// "<name>.stale.<n>" with the first free n when that is taken.
inline constexpr std::string_view staleMemSuffix = ".stale";

// Moves every file of `dir` whose name ends in ".mem" aside, logging one
// warning per file with its old and new path. A missing directory is no
// error; a failed listing or rename is returned at once.
Result<void> moveStaleMemFiles(const std::string& dir);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_STALE_MEM_H_
