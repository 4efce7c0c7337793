// The value log: values at or above their entry's threshold live in
// "%06d.vlog" files of the value directory (the log-file format of
// logfile.h), and the LSM tree holds value pointers to them. Only the
// newest file is written; a file is sealed (cut to its end) when it grows
// past ValueLogFileSize or ValueLogMaxEntries, and each open starts a new
// one. In memory there is no value log and every operation returns at once.
//
// Lock order: filesLock before a file's own lock. Reads hold the file's
// lock for reading until their release runs, so a file is never cut or
// removed under a reader.
#ifndef KIV_QEBDB_VALUE_LOG_H_
#define KIV_QEBDB_VALUE_LOG_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qebdb/discard.h"
#include "qebdb/key_registry.h"
#include "qebdb/logfile.h"
#include "qebdb/options.h"
#include "qebdb/request.h"
#include "qebdb/sync/chan.h"
#include "qebdb/threshold.h"
#include "qebdb/value_pointer.h"

namespace kiv::qebdb {

inline constexpr std::string_view vlogFileExt = ".vlog";

// A value-log record that is not the record of the key its pointer was
// stored under: a damaged file header (data key, base IV) or pointer.
inline constexpr Sentinel ErrValueLogCorrupt{"value log entry does not match its key"};

// "%06d.vlog" in dir.
std::string vlogFilePath(const std::string& dir, uint32_t fid);

// Keeps a value-log file readable while a value read from it is in use.
// Running it (once) or dropping it lets the file go.
class vlogRelease {
 public:
  vlogRelease() = default;
  explicit vlogRelease(std::shared_ptr<logFile> lf) : lf_(std::move(lf)) {}
  vlogRelease(vlogRelease&& o) noexcept = default;
  vlogRelease& operator=(vlogRelease&& o) noexcept {
    if (this != &o) {
      (*this)();
      lf_ = std::move(o.lf_);
    }
    return *this;
  }
  ~vlogRelease() { (*this)(); }

  void operator()() {
    if (lf_) {
      lf_->lock.unlock_shared();
      lf_.reset();
    }
  }
  explicit operator bool() const { return lf_ != nullptr; }

 private:
  std::shared_ptr<logFile> lf_;
};

// A value read from the value log: a view into the mapped file (or, for an
// enciphered file, into owned), valid while release has not run.
struct vlogValue {
  std::span<const uint8_t> Value;
  std::vector<uint8_t> owned;
  vlogRelease release;
};

class valueLog {
 public:
  valueLog() = default;
  valueLog(const valueLog&) = delete;
  valueLog& operator=(const valueLog&) = delete;

  // Takes the store's options (validated), its key registry (may be null
  // without encryption) and its value threshold (may be null: then entries
  // keep the threshold they have, else opt.ValueThreshold, and sizes are
  // not reported). Opens DISCARD; a failure there is fatal. Nothing else in
  // memory.
  void init(const Options& opt, KeyRegistry* registry, vlogThreshold* threshold);
  // Builds the file set at store open: cuts a torn tail off the newest file
  // (a damaged record with intact ones after it fails with
  // ErrDamagedRecord instead, and nothing is cut), starts a new file and
  // deletes empty older files (not when read-only).
  Result<void> open();
  // Creates file maxFid + 1 and makes it the one written.
  Result<std::shared_ptr<logFile>> createVlogFile();
  // The file ids not waiting for deletion, ascending.
  std::vector<uint32_t> sortedFids();
  // At store close, after the writers and GC have stopped: flushes and
  // closes every file (cutting the newest to its end) and DISCARD; the
  // first error.
  Result<void> Close();
  // After a failed store open: lets go of every file as it is, cutting
  // none (the write offset of the newest may not be set yet), and removes
  // the file the open made. Close then does nothing.
  void release();

  // Writes the large values of the requests (the single write task calls
  // it before their entries go to the memtable) and fills every request's
  // Ptrs. Any error fails the whole batch; with SyncWrites that includes a
  // failed flush. A failed record is taken back, so no torn record is left
  // in front of later ones.
  Result<void> write(std::span<request* const> reqs);

  // The value vp points to, read for the entry with user key `key` and
  // version `version`. Fails when the record is not that entry's
  // (ErrValueLogCorrupt), when it is damaged or out of range, and with
  // VerifyValueChecksum on a checksum mismatch; on failure nothing stays
  // held.
  Result<vlogValue> Read(const valuePointer& vp, std::span<const uint8_t> key, uint64_t version);

  // Store iterators count themselves in and out; the last one out deletes
  // the files retired meanwhile (the first error).
  void incrIteratorCount() { numActiveIterators_.fetch_add(1, std::memory_order_acq_rel); }
  Result<void> decrIteratorCount();
  int32_t numActiveIterators() const { return numActiveIterators_.load(std::memory_order_acquire); }

  // Waits for the file's readers, resets its discard count, then removes it.
  Result<void> deleteLogFile(const std::shared_ptr<logFile>& lf);

  // Adds compaction's discarded bytes per file.
  void updateDiscardStats(const std::map<uint32_t, int64_t>& stats);

  // For garbage collection.
  discardStats* discard() { return discardStats_.get(); }
  // The file set's lock; the *Locked calls need it held.
  std::shared_mutex& filesLock() { return filesLock_; }
  std::shared_ptr<logFile> fileLocked(uint32_t fid) const;
  uint32_t maxFidLocked() const { return maxFid_; }
  bool toBeDeletedLocked(uint32_t fid) const;
  // Retires a rewritten file: deleted now, or when the last iterator
  // closes if any is open. "Unable to find fid: %d" when it is gone.
  Result<void> retireFile(uint32_t fid);
  // The collection token: holding its one slot means a collection runs.
  sync::Chan<int> garbageCh{1};

  uint32_t writableLogOffset() const { return writableLogOffset_.load(std::memory_order_acquire); }

 private:
  Result<void> validateWrites(std::span<request* const> reqs) const;
  int64_t threshold() const;
  Result<void> rotate(std::shared_ptr<logFile>& cur);
  // sizes, when given, gets each entry's value size.
  Result<void> writeRequest(request& r, std::shared_ptr<logFile>& cur, std::vector<uint8_t>& buf,
                            std::vector<int64_t>* sizes);

  std::string dirPath_;
  mutable std::shared_mutex filesLock_;
  std::map<uint32_t, std::shared_ptr<logFile>> filesMap_;
  uint32_t maxFid_ = 0;
  std::vector<uint32_t> filesToBeDeleted_;
  std::atomic<int32_t> numActiveIterators_{0};
  std::atomic<uint32_t> writableLogOffset_{0};
  uint32_t numEntriesWritten_ = 0;
  Options opt_;
  KeyRegistry* registry_ = nullptr;
  vlogThreshold* threshold_ = nullptr;
  std::unique_ptr<discardStats> discardStats_;
  bool closed_ = false;
  // The writer's: its encoding buffer, and the file and end offset of its
  // last successful flush (none at first: a new file's first flush covers
  // its header too).
  std::vector<uint8_t> buf_;
  std::pair<uint32_t, uint32_t> syncedAt_{0, 0};
  uint32_t createdAtOpen_ = 0;  // the file open made, 0 before
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_VALUE_LOG_H_
