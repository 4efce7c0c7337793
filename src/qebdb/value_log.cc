/*
 * Keeps large values outside the tree in append-only numbered files and hands back a pointer of
 * file id, offset and length for each stored one. open scans the directory, cuts a torn tail from
 * the newest file and starts a fresh one; write then appends there and rotates to the next id when
 * limits are passed, and Read follows a pointer back to its bytes. filesLock_ guards the map of
 * files, while the lock in each file keeps it in place for its readers; where both are held,
 * filesLock_ is taken first. init must precede open, and Close or release ends use.
 */
#include "qebdb/value_log.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "crc32c/crc32c.h"
#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/wrap.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/encrypt.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "strconv/parse.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

// Offsets are held in 32 bits in pointers and in the write position, so no record may start or end
// beyond this.
constexpr uint64_t maxVlogOffset = UINT32_MAX;

Error errFile(const std::string& err, std::string_view path, std::string_view msg) {
  return Errorf("{}. Path={}. Error={}", msg, path, err);
}

}  // namespace

// The id is padded to six digits, so 12 in directory d gives d/000012 plus the extension; ids
// above 999999 simply get longer names.
std::string vlogFilePath(const std::string& dir, uint32_t fid) {
  return fmt::format("{}/{:06d}{}", dir, fid, vlogFileExt);
}

// In-memory mode returns before dirPath_ and discardStats_ are set, which is why other methods
// test for it first. There is no result to return, so a failure goes to y::Check, and the move
// after it relies on that call not coming back.
void valueLog::init(const Options& opt, KeyRegistry* registry, vlogThreshold* threshold) {
  opt_ = opt;
  registry_ = registry;
  threshold_ = threshold;
  if (opt_.InMemory) return;
  dirPath_ = opt_.ValueDir;
  auto ds = InitDiscardStats(opt_);
  if (!ds) y::Check(ds.error());
  discardStats_ = std::move(*ds);
}

int64_t valueLog::threshold() const {
  return threshold_ != nullptr ? threshold_->valueThreshold() : opt_.ValueThreshold;
}

// Leaves out files that wait for deletion although they are still in the map. The result is a
// copy, so callers may change the map while they walk it.
std::vector<uint32_t> valueLog::sortedFids() {
  std::shared_lock l(filesLock_);
  std::vector<uint32_t> out;
  for (const auto& [fid, lf] : filesMap_) {
    if (!toBeDeletedLocked(fid)) out.push_back(fid);
  }
  return out;  // the map is ordered
}

// The caller holds filesLock_, shared or exclusive. The returned pointer keeps the object alive
// after it leaves the map, but not the file's contents: for those the file's own lock is needed
// too.
std::shared_ptr<logFile> valueLog::fileLocked(uint32_t fid) const {
  auto it = filesMap_.find(fid);
  return it == filesMap_.end() ? nullptr : it->second;
}

bool valueLog::toBeDeletedLocked(uint32_t fid) const {
  return std::find(filesToBeDeleted_.begin(), filesToBeDeleted_.end(), fid) != filesToBeDeleted_.end();
}

// Callers must not run this concurrently, as maxFid_ is read before the lock is taken. The file is
// opened at twice the size limit because rotate checks the limit after a whole request, so records
// can run past it.
Result<std::shared_ptr<logFile>> valueLog::createVlogFile() {
  const uint32_t fid = maxFid_ + 1;
  auto lf = std::make_shared<logFile>(vlogFilePath(dirPath_, fid), fid, registry_, opt_);
  // A failed open leaves no file behind: the next store open would take an
  // empty one for a file of the store.
  auto isNew = lf->open(O_RDWR | O_CREAT | O_EXCL, 2 * opt_.ValueLogFileSize);
  if (!isNew) return Fail(isNew.error());
  // The name is made durable before the file can hold a value whose commit
  // is acknowledged. The sync covers DISCARD too, which is created in this
  // directory when the store opens, before the open makes its first file.
  if (auto r = y::syncDir(dirPath_); !r) {
    (void)lf->Delete();
    return Fail(r.error());
  }
  // The map, maxFid_ and the write offset change under one exclusive lock, because Read compares a
  // pointer with the last two under the shared lock and must not see a new id with the old offset.
  std::unique_lock l(filesLock_);
  filesMap_[fid] = lf;
  y::AssertTruef(maxFid_ < fid, "fid to create: {}. Current max fid: {}", fid, maxFid_);
  maxFid_ = fid;
  writableLogOffset_.store(vlogHeaderSize, std::memory_order_release);
  numEntriesWritten_ = 0;
  return lf;
}

Result<void> valueLog::open() {
  if (opt_.InMemory) return {};
  {
    std::unique_lock l(filesLock_);
    filesMap_.clear();
    maxFid_ = 0;
  }
  DIR* d = ::opendir(dirPath_.c_str());
  if (d == nullptr) return Fail(errFile(std::strerror(errno), dirPath_, "Unable to open log dir."));
  std::map<uint32_t, std::string> found;
  // Holds a refusal until the directory handle is closed. It tests true while there is no error,
  // so !bad below means that a name was refused.
  Result<void> bad;
  while (dirent* de = ::readdir(d)) {
    const std::string_view name(de->d_name);
    if (name.size() <= 4 || !name.ends_with(vlogFileExt)) continue;
    auto fid = strconv::ParseUint32(name.substr(0, name.size() - vlogFileExt.size()));
    if (!fid) {
      bad = Fail(errFile(std::string(fid.error().message()), name, "Unable to parse log id."));
      break;
    }
    // Differently padded names can give the same id, such as 1 and 000001; the map could keep just
    // one of them, so the open fails instead of choosing.
    if (found.contains(*fid)) {
      bad = Fail(errFile("<nil>", name, "Duplicate file found. Please delete one."));
      break;
    }
    found.emplace(*fid, std::string(name));
  }
  ::closedir(d);
  if (!bad) return Fail(bad.error());
  {
    std::unique_lock l(filesLock_);
    for (const auto& [fid, name] : found) {
      filesMap_[fid] = std::make_shared<logFile>(dirPath_ + "/" + name, fid, registry_, opt_);
      maxFid_ = std::max(maxFid_, fid);
    }
  }

  // With no files maxFid_ is 0, so the first file gets id 1. A read-only store stays without
  // files, and lookups in it fail with a not found error.
  if (found.empty()) {
    if (opt_.ReadOnly) return {};
    auto lf = createVlogFile();
    if (!lf) return Fail(wrap(lf.error(), "Error while creating log file in valueLog.open"));
    createdAtOpen_ = (*lf)->fid();
    return {};
  }

  const int flags = opt_.ReadOnly ? O_RDONLY : O_RDWR;
  // Deleted once the new file is made, so that an open that fails before
  // leaves them.
  std::vector<std::shared_ptr<logFile>> empties;
  for (uint32_t fid : sortedFids()) {
    std::shared_ptr<logFile> lf;
    {
      std::shared_lock l(filesLock_);
      lf = fileLocked(fid);
    }
    auto isNew = lf->open(flags, 2 * opt_.ValueLogFileSize);
    if (!isNew) return Fail(wrapf(isNew.error(), "Open existing file: {}", strconv::Quote(lf->path())));
    // A file without records: only its header, a header sized anew, or a
    // torn header. A read-only store deletes nothing.
    const bool empty = *isNew || lf->mappedLen() <= vlogHeaderSize;
    // The newest file stays even when empty, because the tail check below needs it and its id
    // fixes the next one.
    if (empty && fid != maxFid_ && !opt_.ReadOnly) {
      std::unique_lock l(filesLock_);
      filesMap_.erase(fid);
      empties.push_back(std::move(lf));
    }
  }
  if (opt_.ReadOnly) return {};

  std::shared_ptr<logFile> last;
  {
    std::shared_lock l(filesLock_);
    last = fileLocked(maxFid_);
  }
  // The callback does nothing: the walk is made for the offset at which it stops, the end of the
  // intact records from the start.
  auto end = last->iterate(vlogHeaderSize, [](const Entry&, const valuePointer&) -> Result<void> { return {}; });
  if (!end) return Fail(wrapf(end.error(), "while iterating over: {}", last->path()));
  // Only a torn tail is cut: a damaged record with intact ones after it,
  // which the tree may point to, fails the open instead.
  const uint64_t dataEnd = last->dataEnd(*end);
  if (auto intact = last->intactAfter(*end, dataEnd)) {
    return Fail(wrapf(Error(ErrDamagedRecord),
                      "value log {}: the record at offset {} is damaged and an intact record follows at offset {}; "
                      "the file is not cut",
                      last->path(), *end, *intact));
  }
  // With intact records up to 500 and data up to 560, the 60 bytes from 500 on are dropped. When
  // both are equal there is nothing to warn of, but the truncation still runs.
  if (dataEnd > *end) {
    opt_.Warningf("Value log {}: cutting a torn tail of {} bytes at offset {}", last->path(), dataEnd - *end, *end);
  }
  if (auto r = last->Truncate(*end); !r) {
    return Fail(wrapf(r.error(), "while truncating last value log file: {}", last->path()));
  }
  // A writable open of existing files starts a new one with the next id, so the file just cut gets
  // no further appends.
  auto lf = createVlogFile();
  if (!lf) return Fail(wrap(lf.error(), "Error while creating log file in valueLog.open"));
  createdAtOpen_ = (*lf)->fid();
  for (const auto& e : empties) {
    opt_.Infof("Deleting empty file: {}", e->path());
    if (auto r = e->Delete(); !r) return Fail(wrapf(r.error(), "while trying to delete empty file: {}", e->path()));
  }
  return {};
}

// A failure does not stop the loop: the remaining files and the discard statistics are still
// closed, and the first error is returned. A second call, or one after release, does nothing.
Result<void> valueLog::Close() {
  if (opt_.InMemory || closed_) return {};
  closed_ = true;
  opt_.Debugf("Stopping garbage collection of values.");
  std::map<uint32_t, std::shared_ptr<logFile>> files;
  uint32_t maxFid;
  {
    // The map is emptied under filesLock_ but the files are closed after it is dropped, since
    // taking a file's lock can wait for a reader.
    std::unique_lock l(filesLock_);
    files.swap(filesMap_);
    filesToBeDeleted_.clear();
    maxFid = maxFid_;
  }
  Result<void> first;
  for (auto& [fid, lf] : files) {
    std::unique_lock fl(lf->lock);
    auto r = lf->Sync();
    if (first && !r) first = r;
    // Only the newest file of a writable store is closed with a length, the end of its written
    // records; the others pass -1. A read-only open does not set writableLogOffset_, so its value
    // is not used there.
    int64_t maxSz = -1;
    if (fid == maxFid && !opt_.ReadOnly) maxSz = writableLogOffset_.load();
    r = lf->Close(maxSz);
    if (first && !r) first = r;
  }
  if (discardStats_) {
    auto r = discardStats_->Close();
    if (first && !r) first = r;
  }
  return first;
}

// The way out after a failed open. Errors are logged or dropped, not returned, and the file that
// this open created is deleted so that the next one does not find it.
void valueLog::release() {
  if (opt_.InMemory || closed_) return;
  closed_ = true;
  std::map<uint32_t, std::shared_ptr<logFile>> files;
  {
    std::unique_lock l(filesLock_);
    files.swap(filesMap_);
    filesToBeDeleted_.clear();
  }
  for (auto& [fid, lf] : files) {
    std::unique_lock fl(lf->lock);
    // Nothing is written before the open succeeds: the file it made is
    // still empty.
    if (fid == createdAtOpen_) {
      if (auto r = lf->Delete(); !r) opt_.Errorf("While removing {}: {}", lf->path(), r.error());
    } else {
      (void)lf->Close(-1);
    }
  }
  if (discardStats_) (void)discardStats_->Close();
}

// Runs before anything is written, so a batch that is refused leaves no partial records. Each
// entry is counted with the largest header and 4 checksum bytes, even if its value will stay out
// of the log, so the estimate errs on the high side.
Result<void> valueLog::validateWrites(std::span<request* const> reqs) const {
  uint64_t vlogOffset = writableLogOffset_.load();
  for (const request* req : reqs) {
    uint64_t size = 0;
    for (const Entry& e : req->Entries) size += maxHeaderSize + e.Key.size() + e.Value.size() + 4;
    const uint64_t estimated = vlogOffset + size;
    if (estimated > maxVlogOffset) {
      return Fail(wrap(Errorf("Request size offset {} is bigger than maximum offset {}", estimated, maxVlogOffset),
                       "while validating writes"));
    }
    // Rotation happens between requests, so an estimate that reaches the file size lets the next
    // request count from 0. With a size of 1000, an offset of 900 and a request of 200, the
    // estimate is 1100 and the next request starts at 0.
    vlogOffset = estimated >= static_cast<uint64_t>(opt_.ValueLogFileSize) ? 0 : estimated;
  }
  return {};
}

// Does nothing until a limit is exceeded; an offset or entry count equal to its limit still stays
// in the file. On rotation cur is replaced, so the caller's later appends go to the new file.
Result<void> valueLog::rotate(std::shared_ptr<logFile>& cur) {
  if (writableLogOffset_.load() <= static_cast<uint32_t>(opt_.ValueLogFileSize) &&
      numEntriesWritten_ <= opt_.ValueLogMaxEntries) {
    return {};
  }
  if (auto r = cur->doneWriting(writableLogOffset_.load()); !r) return r;
  auto next = createVlogFile();
  if (!next) return Fail(next.error());
  cur = std::move(*next);
  return {};
}

// All records of one request land in the same file, since rotate is called after the loop. buf is
// scratch space reused for each record.
Result<void> valueLog::writeRequest(request& r, std::shared_ptr<logFile>& cur, std::vector<uint8_t>& buf,
                                    std::vector<int64_t>* sizes) {
  r.Ptrs.clear();
  r.Ptrs.reserve(r.Entries.size());
  int64_t written = 0, bytes = 0;
  // Read once, so that a threshold changing meanwhile cannot split the entries of one request by
  // different limits.
  const int64_t threshold = this->threshold();
  for (Entry& e : r.Entries) {
    if (sizes != nullptr) sizes->push_back(static_cast<int64_t>(e.Value.size()));
    if (e.skipVlogAndSetThreshold(threshold)) {
      // An empty pointer holds the place, keeping Ptrs and Entries matched by index.
      r.Ptrs.emplace_back();
      continue;
    }
    valuePointer p;
    p.Fid = cur->fid();
    p.Offset = writableLogOffset_.load();
    buf.clear();
    y::ValueStruct v = e.valueStruct();
    // The stored record lacks the two transaction bits; e.meta itself keeps them.
    v.Meta = e.meta & static_cast<uint8_t>(~(bitTxn | bitFinTxn));
    // The offset is passed because Read gives vp.Offset to decryptKV: a record has to be written
    // at exactly the offset it was encoded for.
    auto n = cur->encodeEntry(buf, e.Key, v, p.Offset);
    if (!n) return Fail(n.error());
    p.Len = *n;
    r.Ptrs.push_back(p);
    // fetch_add returns the old offset, so end is the new one: from 100 with a 40-byte record, end
    // is 140 and the bytes go to 100. If the write fails the offset returns to 100, and Read
    // rejects a pointer to that record.
    const uint32_t end = writableLogOffset_.fetch_add(*n) + *n;
    if (auto w = cur->putRecord(buf, end - *n); !w) {
      writableLogOffset_.store(end - *n);
      return w;
    }
    ++written;
    bytes += *n;
  }
  if (written > 0) {
    y::NumWritesVlogAdd(opt_.MetricsEnabled, written);
    y::NumBytesWrittenVlogAdd(opt_.MetricsEnabled, bytes);
    numEntriesWritten_ += static_cast<uint32_t>(written);
  }
  return rotate(cur);
}

// Meant for one writer at a time, as buf_, numEntriesWritten_ and syncedAt_ are used without a
// lock. The first request that fails ends the batch, while earlier ones keep their pointers.
Result<void> valueLog::write(std::span<request* const> reqs) {
  if (opt_.InMemory) return {};
  if (auto r = validateWrites(reqs); !r) return r;
  std::shared_ptr<logFile> cur;
  {
    std::shared_lock l(filesLock_);
    cur = fileLocked(maxFid_);
  }
  if (!cur) return Fail(Errorf("value log has no file to write"));
  // The sizes of the whole batch go to the threshold in one report.
  std::vector<int64_t> sizes;
  const bool report = threshold_ != nullptr && threshold_->listens();
  Result<void> res;
  for (request* req : reqs) {
    res = writeRequest(*req, cur, buf_, report ? &sizes : nullptr);
    if (!res) break;
  }
  if (report && !sizes.empty()) threshold_->update(std::move(sizes));
  if (res) res = rotate(cur);
  // A file that nothing was appended to since its last flush needs none:
  // the flush is the costliest part of a synced write.
  const std::pair<uint32_t, uint32_t> at{cur->fid(), writableLogOffset_.load()};
  // syncedAt_ moves only after a successful flush, so a failed one is tried again on the next
  // write. A flush error is logged in any case but returned only if no earlier error is already
  // set.
  if (opt_.SyncWrites && at != syncedAt_) {
    if (auto s = cur->Sync(); !s) {
      opt_.Errorf("Error while curlf sync: {}\n", s.error());
      if (res) res = Fail(wrapf(s.error(), "Unable to sync value log: {}", strconv::Quote(cur->path())));
    } else {
      syncedAt_ = at;
    }
  }
  return res;
}

// The key is passed without its version suffix. Unless the record was deciphered, Value is a view
// into the file, so the caller must keep the result for as long as it uses the value.
Result<vlogValue> valueLog::Read(const valuePointer& vp, std::span<const uint8_t> key, uint64_t version) {
  std::shared_ptr<logFile> lf;
  {
    std::shared_lock l(filesLock_);
    lf = fileLocked(vp.Fid);
    if (!lf) return Fail(Errorf("file with ID: {} not found", vp.Fid));
    const uint32_t cur = writableLogOffset_.load();
    // Only the newest file is still growing, so only there does the write offset bound a valid
    // pointer.
    if (!opt_.ReadOnly && vp.Fid == maxFid_ && vp.Offset >= cur) {
      return Fail(Errorf("Invalid value pointer offset: {} greater than current offset: {}", vp.Offset, cur));
    }
    // Taken before filesLock_ is dropped. Otherwise retireFile could remove and delete the file
    // between the lookup and the read; now deleteLogFile has to wait for the file's lock.
    lf->lock.lock_shared();
  }
  vlogValue out;
  out.release = vlogRelease(lf);

  auto buf = lf->read(vp);
  if (!buf) return Fail(buf.error());
  const std::span<const uint8_t> rec = *buf;
  if (opt_.VerifyValueChecksum) {
    // The checksum is the last 4 bytes and covers everything before them. The size test comes
    // first because first and last are undefined on a shorter span.
    if (rec.size() < 4 ||
        crc32c::Checksum(rec.first(rec.size() - 4)) != y::BytesToU32(rec.last(4))) {
      return Fail(wrapf(Error(y::ErrChecksumMismatch), "value corrupted for vp: {}", vp));
    }
  }
  header h;
  auto hl = h.Decode(rec);
  if (!hl) return Fail(Errorf("value pointer {}: record header: {} err: {}", vp, hl.error(), ErrValueLogCorrupt));
  std::span<const uint8_t> kv = rec.subspan(*hl);
  const uint64_t kvLen = h.klen + h.vlen;
  // Each length is also tested alone, so a huge damaged length that makes the sum wrap to a small
  // number is still refused.
  if (h.klen > kv.size() || h.vlen > kv.size() || kv.size() < kvLen) {
    opt_.Errorf("Invalid read: vp: {}", vp);
    return Fail(Errorf("Invalid read: Len: {} read at:[{}:{}]", kv.size(), h.klen, kvLen));
  }
  // Drops the checksum at the end: with an 11-byte key and a 100-byte value, 115 bytes follow the
  // header and 111 remain.
  kv = kv.first(kvLen);
  if (lf->encryptionEnabled() && kvLen > 0) {
    auto plain = lf->decryptKV(kv, vp.Offset);
    if (!plain) return Fail(plain.error());
    out.owned = std::move(*plain);
    kv = out.owned;
  }
  const std::span<const uint8_t> k = kv.first(h.klen);
  // The stored key ends in an 8-byte version, so key abc takes 11 bytes. The sizes are compared
  // first, which keeps std::equal and ParseTs within k.
  if (k.size() != key.size() + 8 || !std::equal(key.begin(), key.end(), k.begin()) || y::ParseTs(k) != version) {
    return Fail(Errorf("value pointer {} read for version {} of key {} finds another record err: {}", vp, version,
                       strconv::Quote(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
                       ErrValueLogCorrupt));
  }
  out.Value = kv.subspan(h.klen);
  // A deciphered value is a copy: the file need not stay held.
  if (!out.owned.empty()) out.release();
  return out;
}

Result<void> valueLog::decrIteratorCount() {
  // fetch_sub returns the count before the decrement. With two iterators the first to leave gets 1
  // and returns; the last gets 0 and goes on to the deletions.
  if (numActiveIterators_.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return {};
  std::vector<std::shared_ptr<logFile>> lfs;
  {
    std::unique_lock l(filesLock_);
    // An iterator that came in meanwhile does the deletions when it leaves.
    if (numActiveIterators_.load(std::memory_order_acquire) != 0) return {};
    for (uint32_t fid : filesToBeDeleted_) {
      auto it = filesMap_.find(fid);
      if (it == filesMap_.end()) continue;
      lfs.push_back(std::move(it->second));
      filesMap_.erase(it);
    }
    filesToBeDeleted_.clear();
  }
  for (const auto& lf : lfs) {
    if (auto r = deleteLogFile(lf); !r) return r;
  }
  return {};
}

// The exclusive lock waits for readers that still hold the file. The caller has already taken it
// out of the map, so no new reader can find it.
Result<void> valueLog::deleteLogFile(const std::shared_ptr<logFile>& lf) {
  if (!lf) return {};
  std::unique_lock l(lf->lock);
  if (discardStats_) discardStats_->Update(lf->fid(), -1);
  return lf->Delete();
}

Result<void> valueLog::retireFile(uint32_t fid) {
  std::shared_ptr<logFile> lf;
  {
    std::unique_lock l(filesLock_);
    auto it = filesMap_.find(fid);
    if (it == filesMap_.end()) return Fail(Errorf("Unable to find fid: {}", fid));
    // While iterators are active the file stays in the map, so Read still finds it, and success is
    // returned before the deletion. The test and the listing share the lock with
    // decrIteratorCount, and a repeated call does not list the id twice.
    if (numActiveIterators_.load(std::memory_order_acquire) > 0) {
      if (!toBeDeletedLocked(fid)) filesToBeDeleted_.push_back(fid);
      return {};
    }
    lf = std::move(it->second);
    filesMap_.erase(it);
  }
  return deleteLogFile(lf);
}

// A count of -1 would look the same as the removal that deleteLogFile reports through Update.
void valueLog::updateDiscardStats(const std::map<uint32_t, int64_t>& stats) {
  if (opt_.InMemory || !discardStats_) return;
  for (const auto& [fid, n] : stats) discardStats_->Update(fid, n);
}

}  // namespace kiv::qebdb
