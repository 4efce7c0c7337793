/*
 * Writes go to the log before the skiplist, so that replaying the log can rebuild the list after a
 * crash. openMemTable sets up the pair: a new log gets its delete callback at once, an existing
 * one only after UpdateSkipList has replayed and cut it. The memtable's destructor releases
 * nothing, so a path that gives a memtable up must drop the skiplist reference itself; the
 * callback installed at that time decides whether the log file is deleted or just closed.
 * openMemTables does this for the logs of a directory, newMemTable for the next free number.
 */
#include "qebdb/memtable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/skl/arena.h"
#include "qebdb/wrap.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "strconv/parse.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

// A replayed record does not fit the arena being filled.
constexpr Sentinel errArenaFull{"memtable arena too small for the log"};

// The arena bytes one put may take: a full node, its alignment, the key and
// the encoded value.
uint64_t putCost(std::span<const uint8_t> key, const y::ValueStruct& v) {
  return uint64_t{skl::MaxNodeSize} + skl::nodeAlign + key.size() + v.EncodedSize();
}

y::ValueStruct logged(const Entry& e) { return {e.meta, e.UserMeta, e.ExpiresAt, e.Value, 0}; }

Error errFile(const Error& err, std::string_view path, std::string_view msg) {
  return Errorf("{}. Path={}. Error={}", msg, path, err);
}

}  // namespace

std::string memFilePath(const std::string& dir, uint32_t fid) { return fmt::format("{}/{:05d}{}", dir, fid, memFileExt); }

Result<void> memTable::Put(std::span<const uint8_t> key, const y::ValueStruct& value) {
  if (wal) {
    if (auto r = wal->writeEntry(buf_, key, value); !r) return Fail(wrap(r.error(), "cannot write entry to WAL file"));
  }
  // A replay needs the closing record to accept its transaction; in the skiplist it would show up
  // as an ordinary key.
  if (value.Meta & bitFinTxn) return {};
  sl->Put(key, value);
  raiseMaxVersion(y::ParseTs(key));
  const int64_t k = static_cast<int64_t>(key.size());
  const int64_t v = static_cast<int64_t>(value.Value.size());
  // From the threshold up, a value counts as 12 bytes whatever its length. With a threshold of
  // 1024 and a 10-byte key, a 100-byte value adds 112 and a 5000-byte value adds 24.
  y::NumBytesWrittenToL0Add(opt.MetricsEnabled, v < opt.ValueThreshold ? k + v + 2 : k + 12 + 2);
  return {};
}

Result<void> memTable::PutAll(std::span<const std::pair<std::span<const uint8_t>, y::ValueStruct>> entries) {
  if (auto r = logAll(entries); !r) return r;
  insertAll(entries);
  return {};
}

Result<void> memTable::logAll(std::span<const std::pair<std::span<const uint8_t>, y::ValueStruct>> entries) {
  if (!wal) return {};
  // Taken before the first record, because writing moves writeAt on. If the third entry fails,
  // going back here drops the two before it.
  const uint32_t start = wal->writeAt;
  for (const auto& [key, value] : entries) {
    if (auto r = wal->writeEntry(buf_, key, value); !r) {
      wal->rewind(start);
      return Fail(wrap(r.error(), "cannot write entry to WAL file"));
    }
  }
  return {};
}

void memTable::insertAll(std::span<const std::pair<std::span<const uint8_t>, y::ValueStruct>> entries) {
  // Gathered over the batch, so that concurrent inserters touch the shared maximum and the metric
  // once per call. A batch of closing records alone leaves both at 0, which changes neither.
  uint64_t top = 0;
  int64_t bytes = 0;
  for (const auto& [key, value] : entries) {
    if (value.Meta & bitFinTxn) continue;
    sl->Put(key, value);
    top = std::max(top, y::ParseTs(key));
    const int64_t k = static_cast<int64_t>(key.size());
    const int64_t v = static_cast<int64_t>(value.Value.size());
    bytes += v < opt.ValueThreshold ? k + v + 2 : k + 12 + 2;
  }
  raiseMaxVersion(top);
  if (bytes > 0) y::NumBytesWrittenToL0Add(opt.MetricsEnabled, bytes);
}

Result<void> memTable::SyncWAL() {
  if (!wal) return {};
  return wal->Sync();
}

bool memTable::isFull() const {
  if (static_cast<int64_t>(sl->MemSize()) >= opt.MemTableSize) return true;
  // Closing records grow the log but not the arena, so the log can fill up first.
  return wal && static_cast<int64_t>(wal->writeAt) >= opt.MemTableSize;
}

void memTable::setDeleteOnClose() {
  if (!wal) return;
  // The callback holds its own copies and not this object: a reader's reference can keep the
  // skiplist alive after the memtable is gone.
  std::shared_ptr<logFile> lf = wal;
  const Options o = opt;
  sl->OnClose = [lf, o]() {
    if (o.ReadOnly) {
      (void)lf->Close(-1);
      return;
    }
    if (auto r = lf->Delete(); !r) o.Errorf("while deleting file: {}, err: {}", lf->path(), r.error());
  };
}

void memTable::releaseKeepingLog() {
  if (wal) {
    std::shared_ptr<logFile> lf = wal;
    // Replaces the deleting callback before the reference is dropped, since that drop may be the
    // last. If readers remain, their last release also just closes the log.
    sl->OnClose = [lf]() { (void)lf->Close(-1); };
  }
  sl->DecrRef();
}

Result<void> memTable::UpdateSkipList() {
  if (!wal) return {};
  const uint64_t base = sl->MemSize();  // the empty skiplist's
  bool first = true;
  auto replay = [&](const Entry& e, const valuePointer&) -> Result<void> {
    const y::ValueStruct v = logged(e);
    // Tested before the put and against the upper bound, so a record that may not fit never
    // reaches the list. The sentinel tells this case from a log that cannot be read.
    if (sl->MemSize() + putCost(e.Key, v) > arenaCap_) return Fail(errArenaFull);
    if (first) {
      opt.Debugf("First key={}\n",
                 strconv::Quote(std::string_view(reinterpret_cast<const char*>(e.Key.data()), e.Key.size())));
      first = false;
    }
    sl->Put(e.Key, v);
    raiseMaxVersion(y::ParseTs(e.Key));
    return {};
  };
  auto end = wal->iterate(0, replay);
  if (!end && Is(end.error(), errArenaFull)) {
    // Size an arena for the whole log, then replay it again from the start.
    uint64_t need = 0;
    auto counted = wal->iterate(0, [&](const Entry& e, const valuePointer&) -> Result<void> {
      // Summing upper bounds guarantees that the second replay fits. With a base of 100 and two
      // records of at most 150, cap is 408, and the check before the second record compares at
      // most 250 + 150 = 400 with it.
      need += putCost(e.Key, logged(e));
      return {};
    });
    if (!counted) return Fail(wrapf(counted.error(), "while iterating wal: {}", wal->path()));
    const uint64_t cap = base + need + 8;
    if (cap >= (uint64_t{1} << 32)) {
      return Fail(Errorf("while iterating wal: {}: its records need an arena of {} bytes", wal->path(), cap));
    }
    opt.Infof("Replaying {} into an arena of {} bytes, larger than the memtable size allows\n", wal->path(), cap);
    // No close callback is set during a replay, so dropping the half-filled list leaves the log in
    // place. The lambda reads sl and arenaCap_ through this and so fills the new list.
    sl->DecrRef();
    sl = skl::NewSkiplist(cap);
    arenaCap_ = cap;
    maxVersion.store(0, std::memory_order_relaxed);
    first = true;
    end = wal->iterate(0, replay);
  }
  if (!end) return Fail(wrapf(end.error(), "while iterating wal: {}", wal->path()));
  const uint32_t size = wal->size.load();
  if (opt.ReadOnly) {
    // A read-only open cannot cut the file. A log that still has its initial size fails here even
    // if its records are whole.
    if (*end < size) return Fail(wrapf(Error(ErrTruncateNeeded), "end offset: {} < size: {}", *end, size));
    return {};
  }
  // The log keeps its consistent prefix; what was written after it is
  // dropped, and said so.
  if (const uint64_t written = wal->dataEnd(*end); written > *end) {
    opt.Warningf("Log file {}: replay ends at offset {}, dropping {} bytes from there", wal->path(), *end,
                 written - *end);
  }
  return wal->Truncate(*end);
}

Result<std::pair<memTablePtr, bool>> openMemTable(const Options& opt, KeyRegistry* registry, const std::string& path,
                                                  uint32_t fid, int flags) {
  const uint64_t cap = static_cast<uint64_t>(arenaSize(opt));
  memTablePtr mt(new memTable(skl::NewSkiplist(cap), cap, opt));
  if (opt.InMemory) return std::pair{std::move(mt), true};

  mt->wal = std::make_shared<logFile>(path, fid, registry, opt);
  auto isNew = mt->wal->open(flags, 2 * opt.MemTableSize);
  if (!isNew) {
    mt->sl->DecrRef();  // no close callback yet: the file stays
    return Fail(wrapf(isNew.error(), "While opening memtable: {}", path));
  }
  if (*isNew) {
    mt->setDeleteOnClose();
    return std::pair{std::move(mt), true};
  }
  // The callback has to wait for the replay: UpdateSkipList may swap the skiplist, and with the
  // callback set that would delete the log being read.
  if (auto r = mt->UpdateSkipList(); !r) {
    mt->sl->DecrRef();
    (void)mt->wal->Close(-1);
    return Fail(wrap(r.error(), "while updating skiplist"));
  }
  mt->setDeleteOnClose();
  return std::pair{std::move(mt), false};
}

Result<memTablePtr> newMemTable(const Options& opt, KeyRegistry* registry, uint32_t& nextMemFid) {
  const uint32_t fid = nextMemFid;
  const std::string path = memFilePath(opt.Dir, fid);
  // O_EXCL makes the open fail on an existing file, so a log left to be replayed is never written
  // over. nextMemFid advances on success only.
  auto mt = openMemTable(opt, registry, path, fid, O_CREAT | O_EXCL | O_RDWR);
  if (!mt) {
    struct stat st {};
    if (!opt.InMemory && ::stat(path.c_str(), &st) == 0) return Fail(Errorf("File {} already exists", path));
    opt.Errorf("Got error: {} for id: {}\n", mt.error(), fid);
    return Fail(wrap(mt.error(), "newMemTable"));
  }
  ++nextMemFid;
  return std::move(mt->first);
}

Result<std::vector<memTablePtr>> openMemTables(const Options& opt, KeyRegistry* registry, uint32_t& nextMemFid) {
  std::vector<memTablePtr> out;
  if (opt.InMemory) return out;
  DIR* d = ::opendir(opt.Dir.c_str());
  if (d == nullptr) {
    return Fail(errFile(Errorf("open {}: {}", opt.Dir, std::strerror(errno)), opt.Dir, "Unable to open mem dir."));
  }
  std::vector<std::pair<uint32_t, std::string>> found;
  Result<void> bad;
  while (dirent* de = ::readdir(d)) {
    const std::string_view name(de->d_name);
    if (name.size() <= memFileExt.size() || !name.ends_with(memFileExt)) continue;
    auto fid = strconv::ParseUint32(name.substr(0, name.size() - memFileExt.size()));
    if (!fid) {
      bad = Fail(errFile(fid.error(), name, "Unable to parse log id."));
      // Leaves the loop, not the function, so that the directory is closed first.
      break;
    }
    found.emplace_back(*fid, std::string(name));
  }
  ::closedir(d);
  if (!bad) return Fail(bad.error());
  // Sorts by number, not by text: 99999.mem comes before 100000.mem.
  std::sort(found.begin(), found.end());

  const int flags = opt.ReadOnly ? O_RDONLY : O_RDWR;
  for (const auto& [fid, name] : found) {
    auto mt = openMemTable(opt, registry, opt.Dir + "/" + name, fid, flags);
    if (!mt) {
      // These logs are not flushed yet and must be there for the next open.
      for (memTablePtr& m : out) m->releaseKeepingLog();
      return Fail(wrapf(mt.error(), "while opening fid: {}", fid));
    }
    if (mt->first->sl->Empty()) {
      mt->first->DecrRef();
      continue;
    }
    out.push_back(std::move(mt->first));
  }
  // Logs that were empty and released count too, as found still lists them.
  if (!found.empty()) nextMemFid = found.back().first;
  ++nextMemFid;
  return out;
}

}  // namespace kiv::qebdb
