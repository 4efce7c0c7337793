// The MANIFEST: the durable log of which sorted tables exist and on which
// level each lives. Each flush and compaction appends one change set; open
// replays them; when most of the log describes tables that are gone, it is
// rewritten as one snapshot.
//
//   header:  "Zaru" (5A 61 72 75) | u16 BE external magic | u16 BE version 8
//   records: u32 BE body length L | u32 BE CRC-32C of the body | L bytes of
//            ManifestChangeSet
//
// A fresh MANIFEST is 20 bytes: the header and one empty change set.
#ifndef KIV_QEBDB_MANIFEST_MANIFEST_H_
#define KIV_QEBDB_MANIFEST_MANIFEST_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "errors/error.h"
#include "qebdb/errors.h"
#include "qebdb/options.h"
#include "qebdb/pb/manifest.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb {

inline constexpr char manifestFilename[] = "MANIFEST";
inline constexpr char manifestRewriteFilename[] = "MANIFEST-REWRITE";
inline constexpr uint8_t magicText[4] = {'Z', 'a', 'r', 'u'};
inline constexpr uint16_t magicVersion = 8;
inline constexpr int manifestDeletionsRewriteThreshold = 10000;
inline constexpr int manifestDeletionsRatio = 10;

// The MANIFEST reads these store options: Dir, ReadOnly, InMemory,
// ExternalMagicVersion, MaxLevels (levels are 0 to MaxLevels - 1, and never
// above 255: a change naming another level is refused as corruption) and
// the logger, for warnings.

struct TableManifest {
  uint8_t Level = 0;
  uint64_t KeyID = 0;        // data key, 0 = not encrypted
  uint32_t Compression = 0;  // 0 none, 1 Snappy, 2 zstd

  bool operator==(const TableManifest&) const = default;
};

struct levelManifest {
  std::unordered_set<uint64_t> Tables;

  bool operator==(const levelManifest&) const = default;
};

// The table set.
struct Manifest {
  std::vector<levelManifest> Levels;  // index = level number
  std::unordered_map<uint64_t, TableManifest> Tables;
  int64_t Creations = 0;  // CREATE changes applied to this copy
  int64_t Deletions = 0;  // DELETE changes applied to this copy

  // The same tables and levels, Creations = the number of tables,
  // Deletions = 0.
  Manifest clone(const Options& opt) const;
  // One CREATE per table, in no fixed order.
  std::vector<pb::ManifestChange> asChanges() const;
};

Manifest createManifest();

pb::ManifestChange newCreateChange(uint64_t id, int level, uint64_t keyID, uint32_t compression);
pb::ManifestChange newDeleteChange(uint64_t id);

// Applies each change in order; the first error stops, the changes before
// it stay applied.
Result<void> applyChangeSet(Manifest& build, const pb::ManifestChangeSet& changeSet, const Options& opt);
Result<void> applyManifestChange(Manifest& build, const pb::ManifestChange& tc, const Options& opt);

struct replayResult {
  Manifest manifest;
  uint64_t validEnd = 0;  // start of the record the replay stopped at
};

// Reads the header and every complete record. A torn last record (a crash
// during an append: a record cut short, or too short to hold a change set,
// as the zeroes of a file lengthened first are) ends the replay; validEnd
// is where it starts. Such a record with a whole record after it is damage:
// ErrDamagedRecord, naming the file and both offsets. Decode errors name
// the file and the record's offset.
Result<replayResult> ReplayManifestFile(y::File& fp, uint16_t extMagic, const Options& opt);

struct rewriteResult {
  y::File fp;
  int64_t netCreations = 0;
};

// Writes "MANIFEST-REWRITE" with the header and one record of one CREATE
// per table, syncs it, renames it to "MANIFEST", syncs the directory and
// returns "MANIFEST" open read-write at its end.
Result<rewriteResult> helpRewrite(const std::string& dir, const Manifest& m, uint16_t extMagic);

struct openedManifest;

// The open log. addChanges and rewrites are serialised by appendLock; the
// flusher and every compactor may call addChanges at once.
class manifestFile {
 public:
  manifestFile(const manifestFile&) = delete;
  manifestFile& operator=(const manifestFile&) = delete;

  // Makes the changes durable and applies them to the private copy, or
  // fails and leaves both the file and the copy as they were: a change that
  // cannot apply, or a failed write or sync, changes nothing. When a torn
  // append cannot be cut off again, the next call (or close) rewrites the
  // whole file instead of appending to it.
  Result<void> addChanges(std::span<const pb::ManifestChange> changes, const Options& opt);

  // Closes the file; first rewrites it when a failed append left it torn.
  Result<void> close();

  // A copy of the private table set.
  Manifest manifestCopy() const;

 private:
  friend Result<openedManifest> helpOpenOrCreateManifestFile(const std::string& dir, bool readOnly,
                                                              uint16_t extMagic, int deletionsThreshold,
                                                              const Options& opt);
  friend Result<openedManifest> openOrCreateManifestFile(const Options& opt);
  manifestFile() = default;

  Result<void> append(std::span<const uint8_t> record);
  Result<void> rewrite(const Manifest& next);

  y::File fp_;
  std::string directory_;
  uint16_t externalMagic_ = 0;
  int deletionsRewriteThreshold_ = manifestDeletionsRewriteThreshold;
  mutable std::mutex appendLock_;
  Manifest manifest_;  // kept in step with the file, under appendLock_
  bool inMemory_ = false;
  uint64_t end_ = 0;          // end of the last complete record
  bool mustRewrite_ = false;  // the file may hold a torn record after end_
};

struct openedManifest {
  std::unique_ptr<manifestFile> mf;
  Manifest manifest;  // the replayed table set, the caller's to keep
};

// For a store in memory: no file and an empty table set. Otherwise
// helpOpenOrCreateManifestFile(Dir, ReadOnly, ExternalMagicVersion, 10,000).
Result<openedManifest> openOrCreateManifestFile(const Options& opt);

// Opens "MANIFEST" (creating it unless read-only) and replays it; a
// read-write open cuts a torn last record off.
Result<openedManifest> helpOpenOrCreateManifestFile(const std::string& dir, bool readOnly, uint16_t extMagic,
                                                    int deletionsThreshold, const Options& opt);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_MANIFEST_MANIFEST_H_
