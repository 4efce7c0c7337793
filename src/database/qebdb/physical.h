// Physical snapshots: the store's files, copied into a staging directory
// beside the store (its path followed by ".qebsnap"), packed into a flat
// ustar archive and uploaded under "phys" through the usual layers; and the
// way back, which fills an empty store directory before the store opens.
#ifndef KIV_DATABASE_QEBDB_PHYSICAL_H_
#define KIV_DATABASE_QEBDB_PHYSICAL_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "age/age.h"
#include "database/io.h"
#include "database/qebdb/replicator.h"
#include "errors/error.h"
#include "vfs/pkg/backend/backend.h"

namespace kiv::database::qebdb {

inline constexpr std::string_view stagingSuffix = ".qebsnap";
// The store's value-log files, copied after everything that points into them.
inline constexpr std::string_view valueLogSuffix = ".vlog";
inline constexpr int stageAttempts = 5;

// Reads the table ids a copied MANIFEST names; see ReplicaStore.
using manifestTablesFn = std::function<Result<std::vector<uint64_t>>(const std::string& path)>;

// Creates `path` and its missing parents with `mode` (before the umask).
Result<void> mkdirAll(const std::string& path, mode_t mode);

// Every id must have its "%06d.sst" among `copied`; else the copy is not
// whole.
Result<void> checkStagedTables(std::span<const uint64_t> ids, std::span<const std::string> copied);

// Up to stageAttempts copies of `source` into a fresh `stage`; the first
// whole one ends it. With `tables`, a copy is whole only when every table
// its MANIFEST names was copied.
Result<void> stagePhysical(const std::string& source, const std::string& stage,
                           const manifestTablesFn& tables = {});
// Copies the files of `source` (not directories, not "LOCK", nothing
// ending in ".qebsnap", no memtable log moved aside as ".stale"),
// "MANIFEST" first, then by name, the value logs last. A value log that
// appears during the copy fails it.
Result<void> copyLSMDir(const std::string& source, const std::string& dest,
                        const manifestTablesFn& tables = {});
Result<void> copyFile(const std::string& source, const std::string& dest);
// Copies the data extents of `in` and leaves its holes unwritten in `out`;
// `out` ends as long as `in`.
Result<void> copySparse(int in, int out);

// A ustar archive of the regular files of `dir` but "LOCK", by name, each
// entry its base name, size and mode 0644. Returns the content bytes
// archived; `counted` receives them also on failure.
Result<int64_t> tarDir(database::Writer& w, const std::string& dir, int64_t* counted = nullptr);
// Writes every entry of `archive` as a regular file of `dir`. Entries that
// are not regular files (links included), and names that hold "/" or "..",
// are refused before anything of them is written.
Result<void> untarInto(std::span<const uint8_t> archive, const std::string& dir);

// What a hydrate extracts into first: a directory inside the store
// directory with this prefix, so that the moves stay on the store
// directory's own file system (which may be a mount of its own).
inline constexpr std::string_view hydrateTempPrefix = ".qebhydrate-";

// After a hydrate that a crash interrupted: removes its temporary
// directory and, when no store was ever opened in `dir` (there is no
// MANIFEST), everything it had moved in. Nothing to do otherwise.
Result<void> removeHydrateLeftovers(const std::string& dir);

// The newest physical snapshot under `prefix`, extracted into `dest`
// (created when missing), which must be empty: first into a temporary
// directory inside it, then moved in entry by entry, MANIFEST last; a
// failure leaves `dest` empty again. Returns its version, 0 when there is
// none.
Result<uint64_t> extractLatestPhysical(Context ctx, vfs::pkg::backend::Backend& be,
                                       const std::string& prefix,
                                       std::shared_ptr<age::Identity> identity,
                                       const std::string& dest,
                                       size_t maxObject = vfs::pkg::backend::DefaultMaxObjectSize);
// The same over the backend the configuration names.
Result<uint64_t> latestPhysicalInto(Context ctx, const vfsReplicatorConfig& cfg,
                                    std::shared_ptr<age::Identity> identity,
                                    const std::string& dest);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_PHYSICAL_H_
