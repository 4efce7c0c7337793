#include "qebdb/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "crc32c/crc32c.h"
#include "qebdb/wrap.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/durable.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

namespace {

std::string join(const std::string& dir, const char* name) { return dir + "/" + name; }

// Levels a change may name: below MaxLevels, and within TableManifest's
// 8-bit level.
int64_t levelLimit(const Options& opt) { return std::clamp<int64_t>(opt.MaxLevels, 0, 256); }

Error levelError(const pb::ManifestChange& tc, const Options& opt) {
  return Errorf("MANIFEST invalid, table {} has level {}, levels are below {}", tc.Id, tc.Level, levelLimit(opt));
}

Error existsError(uint64_t id) { return Errorf("MANIFEST invalid, table {} exists", id); }

Error invalidOpError() { return Errorf("MANIFEST file has invalid manifestChange op"); }

std::vector<uint8_t> header(uint16_t extMagic) {
  std::vector<uint8_t> h(std::begin(magicText), std::end(magicText));
  h.push_back(static_cast<uint8_t>(extMagic >> 8));
  h.push_back(static_cast<uint8_t>(extMagic));
  h.push_back(static_cast<uint8_t>(magicVersion >> 8));
  h.push_back(static_cast<uint8_t>(magicVersion));
  return h;
}

// Length, CRC-32C and body, appended to out.
void appendRecord(std::vector<uint8_t>& out, const pb::ManifestChangeSet& changes) {
  const std::vector<uint8_t> body = changes.Marshal();
  uint8_t head[8];
  y::PutU32BE(head, static_cast<uint32_t>(body.size()));
  y::PutU32BE(head + 4, crc32c::Checksum(body));
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), body.begin(), body.end());
}

// Whether the changes would apply to m, without changing it: the errors
// applyChangeSet would give, checked up front so that a refused set
// changes nothing.
Result<void> checkChanges(const Manifest& m, std::span<const pb::ManifestChange> changes,
                          const Options& opt) {
  std::unordered_map<uint64_t, bool> present;  // ids this set creates or deletes
  for (const pb::ManifestChange& c : changes) {
    switch (c.Op) {
      case pb::ManifestChange_CREATE: {
        auto it = present.find(c.Id);
        if (it != present.end() ? it->second : m.Tables.contains(c.Id)) return Fail(existsError(c.Id));
        if (c.Level >= levelLimit(opt)) return Fail(levelError(c, opt));
        present[c.Id] = true;
        break;
      }
      case pb::ManifestChange_DELETE:
        present[c.Id] = false;
        break;
      default:
        return Fail(invalidOpError());
    }
  }
  return {};
}

Error errnoError(std::string_view what, int err) { return Errorf("{}: {}", what, std::strerror(err)); }

// The first half of a rewrite: the snapshot under the temporary name,
// synced and closed. Returns the number of tables.
Result<int64_t> writeRewriteFile(const std::string& dir, const Manifest& m, uint16_t extMagic) {
  const std::string rewritePath = join(dir, manifestRewriteFilename);
  auto fp = y::OpenTruncFile(rewritePath, false);
  if (!fp) return Fail(fp.error());
  pb::ManifestChangeSet set;
  set.Changes = m.asChanges();
  std::vector<uint8_t> buf = header(extMagic);
  appendRecord(buf, set);
  if (auto r = fp->Write(buf); !r) return Fail(r.error());
  if (auto r = fp->Sync(); !r) return Fail(r.error());
  if (auto r = fp->Close(); !r) return Fail(r.error());
  return static_cast<int64_t>(set.Changes.size());
}

// The second half: the snapshot takes the name "MANIFEST", is opened at its
// end and the directory is synced. `renamed` tells a caller whether a
// failure came after the name changed hands.
Result<y::File> installRewriteFile(const std::string& dir, bool& renamed) {
  const std::string rewritePath = join(dir, manifestRewriteFilename);
  const std::string manifestPath = join(dir, manifestFilename);
  renamed = false;
  y::detail::NoteRename(rewritePath, manifestPath);
  if (::rename(rewritePath.c_str(), manifestPath.c_str()) != 0) {
    return Fail(errnoError(fmt::format("rename {} {}", rewritePath, manifestPath), errno));
  }
  renamed = true;
  auto fp = y::OpenExistingFile(manifestPath, 0);
  if (!fp) return Fail(fp.error());
  if (auto r = fp->Seek(0, SEEK_END); !r) return Fail(r.error());
  if (auto r = y::syncDir(dir); !r) return Fail(r.error());
  return std::move(*fp);
}

// The smallest body: a change set of no changes.
constexpr uint64_t minChangeSetSize = 4;
// The head of a record: body length and checksum.
constexpr uint64_t recordHeadSize = 8;

// Whether body has the layout of a change set, checked without decoding it
// (so without allocating): a count, then that many sized changes. Adds the
// bytes looked at to work.
bool looksLikeChangeSet(std::span<const uint8_t> body, uint64_t& work) {
  if (body.size() < minChangeSetSize) return false;
  const auto u32 = [&](uint64_t at) { return uint32_t{body[at]} | uint32_t{body[at + 1]} << 8 |
                                             uint32_t{body[at + 2]} << 16 | uint32_t{body[at + 3]} << 24; };
  const uint64_t count = u32(0);
  if (minChangeSetSize + (4 + pb::ManifestChange::kSize) * count > body.size()) return false;
  uint64_t off = minChangeSetSize;
  for (uint64_t i = 0; i < count; ++i) {
    ++work;
    if (off + 4 > body.size()) return false;
    const uint64_t sz = u32(off);
    off += 4;
    if (sz < pb::ManifestChange::kSize || sz > body.size() - off) return false;
    off += sz;
  }
  return true;
}

// The search for an intact record after a torn-looking one gives up past
// this much work (bytes checksummed and changes looked at); only a file
// made to be slow to search gets there.
constexpr uint64_t searchBudget = uint64_t{1} << 28;

// Where the replay stops at `at`, with a record too short to hold a change
// set or reaching past the end of the file: the torn tail a crash during an
// append leaves, unless a whole record (checksum and layout intact) starts
// after it. Such damage fails the replay, naming the file and both offsets.
Result<void> checkTornTail(y::File& fp, uint64_t at, uint64_t size) {
  if (size <= at + 1) return {};
  std::vector<uint8_t> tail(size - at);
  auto n = fp.ReadAt(tail, at);
  if (!n) return Fail(n.error());
  tail.resize(*n);
  uint64_t work = 0;
  for (uint64_t p = 1; p + recordHeadSize + minChangeSetSize <= tail.size(); ++p) {
    const uint64_t length = y::BytesToU32(std::span<const uint8_t>(tail).subspan(p));
    if (length < minChangeSetSize || length > tail.size() - p - recordHeadSize) continue;
    const std::span<const uint8_t> body = std::span<const uint8_t>(tail).subspan(p + recordHeadSize, length);
    if (!looksLikeChangeSet(body, work)) continue;
    work += length;
    if (work > searchBudget) {
      return Fail(wrapf(Error(ErrDamagedRecord),
                        "MANIFEST {}: the record at offset {} is damaged or torn, and what follows it is too much to "
                        "search for intact records; the file is not cut",
                        fp.Name(), at));
    }
    if (crc32c::Checksum(body) != y::BytesToU32(std::span<const uint8_t>(tail).subspan(p + 4))) continue;
    pb::ManifestChangeSet set;
    if (!set.Unmarshal(body)) continue;
    return Fail(wrapf(Error(ErrDamagedRecord),
                      "MANIFEST {}: the record at offset {} is damaged and an intact record follows at offset {}; "
                      "the file is not cut",
                      fp.Name(), at, at + p));
  }
  return {};
}

void removeRewriteFile(const std::string& dir) {
  const std::string path = join(dir, manifestRewriteFilename);
  y::detail::NoteRemove(path);
  (void)::unlink(path.c_str());
}

}  // namespace

Manifest createManifest() { return Manifest{}; }

Manifest Manifest::clone(const Options& opt) const {
  pb::ManifestChangeSet set;
  set.Changes = asChanges();
  Manifest ret = createManifest();
  y::Check(applyChangeSet(ret, set, opt));
  return ret;
}

std::vector<pb::ManifestChange> Manifest::asChanges() const {
  std::vector<pb::ManifestChange> changes;
  changes.reserve(Tables.size());
  for (const auto& [id, tm] : Tables) changes.push_back(newCreateChange(id, tm.Level, tm.KeyID, tm.Compression));
  return changes;
}

pb::ManifestChange newCreateChange(uint64_t id, int level, uint64_t keyID, uint32_t compression) {
  pb::ManifestChange c;
  c.Id = id;
  c.Op = pb::ManifestChange_CREATE;
  c.Level = static_cast<uint32_t>(level);
  c.KeyId = keyID;
  c.EncryptionAlgo = pb::EncryptionAlgo_aes;
  c.Compression = compression;
  return c;
}

pb::ManifestChange newDeleteChange(uint64_t id) {
  pb::ManifestChange c;
  c.Id = id;
  c.Op = pb::ManifestChange_DELETE;
  return c;
}

Result<void> applyManifestChange(Manifest& build, const pb::ManifestChange& tc, const Options& opt) {
  switch (tc.Op) {
    case pb::ManifestChange_CREATE: {
      if (build.Tables.contains(tc.Id)) return Fail(existsError(tc.Id));
      // A level read from the file indexes the level list: refuse it
      // rather than grow the list without bound.
      if (tc.Level >= levelLimit(opt)) return Fail(levelError(tc, opt));
      build.Tables[tc.Id] = TableManifest{static_cast<uint8_t>(tc.Level), tc.KeyId, tc.Compression};
      if (build.Levels.size() <= tc.Level) build.Levels.resize(tc.Level + 1);
      build.Levels[tc.Level].Tables.insert(tc.Id);
      ++build.Creations;
      return {};
    }
    case pb::ManifestChange_DELETE: {
      if (auto it = build.Tables.find(tc.Id); it != build.Tables.end()) {
        build.Levels[it->second.Level].Tables.erase(tc.Id);
        build.Tables.erase(it);
      } else {
        opt.Warningf("MANIFEST delete: table {} has already been removed", tc.Id);
        for (levelManifest& l : build.Levels) l.Tables.erase(tc.Id);
      }
      ++build.Deletions;
      return {};
    }
    default:
      return Fail(invalidOpError());
  }
}

Result<void> applyChangeSet(Manifest& build, const pb::ManifestChangeSet& changeSet, const Options& opt) {
  for (const pb::ManifestChange& c : changeSet.Changes) {
    if (auto r = applyManifestChange(build, c, opt); !r) return r;
  }
  return {};
}

Result<replayResult> ReplayManifestFile(y::File& fp, uint16_t extMagic, const Options& opt) {
  uint8_t head[8];
  auto n = fp.ReadAt(head, 0);
  if (!n) return Fail(n.error());
  if (*n < sizeof(head) || std::memcmp(head, magicText, sizeof(magicText)) != 0) return Fail(errBadMagic);
  const uint16_t extVersion = y::BytesToU16(std::span(head).subspan(4));
  const uint16_t version = y::BytesToU16(std::span(head).subspan(6));
  if (version != magicVersion) {
    return Fail(Errorf("manifest has unsupported version: {} (we support {}).", version, magicVersion));
  }
  if (extVersion != extMagic) {
    return Fail(Errorf("cannot open DB because the external magic number doesn't match, expected: {}, version "
                       "present in manifest: {}",
                       extMagic, extVersion));
  }
  auto size = fp.Size();
  if (!size) return Fail(size.error());

  replayResult out{createManifest(), sizeof(head)};
  std::vector<uint8_t> body;
  for (;;) {
    const uint64_t at = out.validEnd;
    uint8_t lenCrc[recordHeadSize];
    n = fp.ReadAt(lenCrc, at);
    if (!n) return Fail(n.error());
    uint32_t length = 0;
    if (*n == sizeof(lenCrc)) {
      length = y::BytesToU32(lenCrc);
      if (length > *size) {
        return Fail(Errorf("Buffer length: {} greater than file size: {}. Manifest file might be corrupted", length,
                           *size));
      }
    }
    // A torn head, a body too short to be a change set (the zeroes of a
    // file lengthened before its data reached the disk) or one reaching past
    // the end: the torn tail of a crash during an append, to be cut off,
    // unless intact records follow it.
    if (*n < sizeof(lenCrc) || length < minChangeSetSize || at + sizeof(lenCrc) + length > *size) {
      if (auto r = checkTornTail(fp, at, *size); !r) return Fail(r.error());
      break;
    }
    body.resize(length);
    n = fp.ReadAt(body, at + sizeof(lenCrc));
    if (!n) return Fail(n.error());
    if (*n < length) {
      if (auto r = checkTornTail(fp, at, *size); !r) return Fail(r.error());
      break;
    }
    if (crc32c::Checksum(body) != y::BytesToU32(std::span(lenCrc).subspan(4))) return Fail(errBadChecksum);
    pb::ManifestChangeSet set;
    if (auto r = set.Unmarshal(body); !r) {
      return Fail(wrapf(r.error(), "while replaying MANIFEST {}: change set at offset {}", fp.Name(), at));
    }
    if (auto r = applyChangeSet(out.manifest, set, opt); !r) return Fail(r.error());
    out.validEnd = at + sizeof(lenCrc) + length;
  }
  return out;
}

Result<rewriteResult> helpRewrite(const std::string& dir, const Manifest& m, uint16_t extMagic) {
  auto tables = writeRewriteFile(dir, m, extMagic);
  if (!tables) {
    removeRewriteFile(dir);
    return Fail(tables.error());
  }
  bool renamed = false;
  auto fp = installRewriteFile(dir, renamed);
  if (!fp) {
    if (!renamed) removeRewriteFile(dir);
    return Fail(fp.error());
  }
  return rewriteResult{std::move(*fp), *tables};
}

Result<openedManifest> openOrCreateManifestFile(const Options& opt) {
  if (opt.InMemory) {
    std::unique_ptr<manifestFile> mf(new manifestFile());
    mf->inMemory_ = true;
    return openedManifest{std::move(mf), createManifest()};
  }
  return helpOpenOrCreateManifestFile(opt.Dir, opt.ReadOnly, opt.ExternalMagicVersion,
                                      manifestDeletionsRewriteThreshold, opt);
}

Result<openedManifest> helpOpenOrCreateManifestFile(const std::string& dir, bool readOnly, uint16_t extMagic,
                                                    int deletionsThreshold, const Options& opt) {
  std::unique_ptr<manifestFile> mf(new manifestFile());
  mf->directory_ = dir;
  mf->externalMagic_ = extMagic;
  mf->deletionsRewriteThreshold_ = deletionsThreshold;

  auto fp = y::OpenExistingFile(join(dir, manifestFilename), readOnly ? uint32_t{y::ReadOnly} : 0u);
  if (!fp) {
    if (!Is(fp.error(), y::ErrNotExist)) return Fail(fp.error());
    if (readOnly) return Fail(Errorf("no manifest found, required for read-only db"));
    Manifest m = createManifest();
    auto rw = helpRewrite(dir, m, extMagic);
    if (!rw) return Fail(rw.error());
    auto end = rw->fp.Size();
    if (!end) return Fail(end.error());
    mf->fp_ = std::move(rw->fp);
    mf->end_ = *end;
    mf->manifest_ = m.clone(opt);
    return openedManifest{std::move(mf), std::move(m)};
  }

  auto replayed = ReplayManifestFile(*fp, extMagic, opt);
  if (!replayed) return Fail(replayed.error());  // fp closes as it goes
  if (!readOnly) {
    // Cut off a torn last record so that appends follow the last good one.
    if (auto r = fp->Truncate(replayed->validEnd); !r) return Fail(r.error());
    if (auto r = fp->Seek(0, SEEK_END); !r) return Fail(r.error());
  }
  mf->fp_ = std::move(*fp);
  mf->end_ = replayed->validEnd;
  mf->manifest_ = replayed->manifest.clone(opt);
  return openedManifest{std::move(mf), std::move(replayed->manifest)};
}

Result<void> manifestFile::addChanges(std::span<const pb::ManifestChange> changes, const Options& opt) {
  if (inMemory_) return {};
  pb::ManifestChangeSet set;
  set.Changes.assign(changes.begin(), changes.end());
  std::vector<uint8_t> record;
  appendRecord(record, set);

  std::lock_guard l(appendLock_);
  if (auto r = checkChanges(manifest_, changes, opt); !r) return r;
  int64_t creations = manifest_.Creations, deletions = manifest_.Deletions;
  for (const pb::ManifestChange& c : changes) {
    if (c.Op == pb::ManifestChange_CREATE) {
      ++creations;
    } else {
      ++deletions;
    }
  }

  if (mustRewrite_ || (deletions > deletionsRewriteThreshold_ &&
                       (creations - deletions) * manifestDeletionsRatio < deletions)) {
    Manifest next = manifest_;
    y::Check(applyChangeSet(next, set, opt));
    return rewrite(next);
  }
  if (auto r = append(record); !r) return r;
  y::Check(applyChangeSet(manifest_, set, opt));
  return {};
}

Result<void> manifestFile::append(std::span<const uint8_t> record) {
  auto done = fp_.Write(record);
  if (done) done = fp_.Sync();
  if (done) {
    end_ += record.size();
    return {};
  }
  // Take the record back out: a torn or unsynced record left in place would
  // be read as the start of the next one.
  bool undone = fp_.Truncate(end_) && fp_.Seek(static_cast<int64_t>(end_), SEEK_SET) && fp_.Sync();
  if (!undone) mustRewrite_ = true;
  return done;
}

Result<void> manifestFile::rewrite(const Manifest& next) {
  auto tables = writeRewriteFile(directory_, next, externalMagic_);
  if (!tables) {
    removeRewriteFile(directory_);
    return Fail(tables.error());
  }
  bool renamed = false;
  auto fp = installRewriteFile(directory_, renamed);
  if (!fp) {
    if (!renamed) {
      removeRewriteFile(directory_);
      return Fail(fp.error());
    }
    // "MANIFEST" now holds `next`, which the caller is told failed: the
    // next change (or close) writes the file again from the private copy.
    mustRewrite_ = true;
    return Fail(fp.error());
  }
  auto end = fp->Size();
  if (!end) {
    mustRewrite_ = true;
    return Fail(end.error());
  }
  (void)fp_.Close();  // the old file no longer has a name
  fp_ = std::move(*fp);
  end_ = *end;
  mustRewrite_ = false;
  manifest_ = next;
  manifest_.Creations = *tables;
  manifest_.Deletions = 0;
  return {};
}

Result<void> manifestFile::close() {
  if (inMemory_) return {};
  std::lock_guard l(appendLock_);
  Result<void> first;
  if (mustRewrite_) first = rewrite(Manifest(manifest_));
  auto closed = fp_.Close();
  if (first) return closed;
  return first;
}

Manifest manifestFile::manifestCopy() const {
  std::lock_guard l(appendLock_);
  return manifest_;
}

}  // namespace kiv::qebdb
