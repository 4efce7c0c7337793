// A memtable: the skiplist that takes the newest writes, and its
// write-ahead log "%05d.mem" in the store's directory, written before the
// skiplist so that a crash loses nothing acknowledged. At open the logs
// left behind are replayed into memtables to be flushed.
//
// Reference counted through the skiplist: the holder of the memtable (the
// store's list) has the first reference and every reader takes one more;
// the last release deletes the skiplist and then the log. The object itself
// is shared; its skiplist is valid while the caller holds a reference.
#ifndef KIV_QEBDB_MEMTABLE_H_
#define KIV_QEBDB_MEMTABLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qebdb/key_registry.h"
#include "qebdb/logfile.h"
#include "qebdb/options.h"
#include "qebdb/skl/skiplist.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb {

inline constexpr std::string_view memFileExt = ".mem";

class memTable {
 public:
  ~memTable() = default;
  memTable(const memTable&) = delete;
  memTable& operator=(const memTable&) = delete;

  // Writes the entry to the log (failure wrapped "cannot write entry to WAL
  // file"), then, unless it closes a transaction (bitFinTxn), puts it into
  // the skiplist. A failed log write leaves the skiplist unchanged. The
  // store's single write task calls it.
  Result<void> Put(std::span<const uint8_t> key, const y::ValueStruct& value);
  // Puts a request's entries all or none: every record goes to the log
  // first, and only when all are there do they enter the skiplist. A failed
  // log write takes back the records already written, so that neither a
  // reader nor the next replay sees part of the request, and later records
  // are not cut off behind a broken transaction.
  Result<void> PutAll(std::span<const std::pair<std::span<const uint8_t>, y::ValueStruct>> entries);
  // PutAll's two steps. logAll writes the records to the log, all or none,
  // by the single writer. insertAll puts the entries (but those closing a
  // transaction) into the skiplist; several threads may insert different
  // entries at once, with no internal key in two of them.
  Result<void> logAll(std::span<const std::pair<std::span<const uint8_t>, y::ValueStruct>> entries);
  void insertAll(std::span<const std::pair<std::span<const uint8_t>, y::ValueStruct>> entries);
  // Flushes the log's mapping to disk.
  Result<void> SyncWAL();
  // The arena holds MemTableSize bytes, or the log has reached that offset.
  bool isFull() const;

  void IncrRef() { sl->IncrRef(); }
  void DecrRef() { sl->DecrRef(); }
  // Drops the holder's reference without deleting the log when it is the
  // last: for a store that gives up a memtable it has not flushed (a failed
  // open).
  void releaseKeepingLog();

  // Replays the log into the skiplist and cuts the log after its last
  // valid record. Read-only: a log with bytes after that fails with
  // ErrTruncateNeeded instead. Records that do not fit the arena (the
  // memtable size was lowered since they were written) get a larger one.
  Result<void> UpdateSkipList();

  skl::Skiplist* sl;
  std::shared_ptr<logFile> wal;  // none in memory
  // The highest version put; the writer raises it, readers of the store's
  // highest version read it from other tasks.
  std::atomic<uint64_t> maxVersion{0};
  Options opt;

 private:
  friend Result<std::pair<std::shared_ptr<memTable>, bool>> openMemTable(const Options& opt, KeyRegistry* registry,
                                                                         const std::string& path, uint32_t fid,
                                                                         int flags);
  memTable(skl::Skiplist* list, uint64_t arenaCap, const Options& o) : sl(list), opt(o), arenaCap_(arenaCap) {}
  void setDeleteOnClose();
  // Inserting threads may race: the highest wins.
  void raiseMaxVersion(uint64_t v) {
    uint64_t cur = maxVersion.load(std::memory_order_relaxed);
    while (v > cur && !maxVersion.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
  }

  uint64_t arenaCap_;
  std::vector<uint8_t> buf_;  // the writer's encoding buffer
};

using memTablePtr = std::shared_ptr<memTable>;

// "%05d.mem" in dir.
std::string memFilePath(const std::string& dir, uint32_t fid);

// Opens the log `path` (numbered fid) with the open(2) flags, or makes a
// memtable without a log in memory. A new log file is returned with true;
// an existing one is replayed (failure wrapped "while updating skiplist").
// opt must be validated (checkAndSetOptions); registry may be null without
// encryption.
Result<std::pair<memTablePtr, bool>> openMemTable(const Options& opt, KeyRegistry* registry, const std::string& path,
                                                  uint32_t fid, int flags);

// A memtable on a new log numbered nextMemFid, which then advances. A file
// of that number that exists already is an error "File %s already exists".
Result<memTablePtr> newMemTable(const Options& opt, KeyRegistry* registry, uint32_t& nextMemFid);

// Replays every "*.mem" log of opt.Dir in file-number order. Memtables that
// hold entries are returned, oldest first, to be flushed; empty ones are
// released, which deletes their logs (not when read-only). nextMemFid
// becomes the largest number found plus one (with no log, one more than it
// was). Nothing in memory.
Result<std::vector<memTablePtr>> openMemTables(const Options& opt, KeyRegistry* registry, uint32_t& nextMemFid);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_MEMTABLE_H_
