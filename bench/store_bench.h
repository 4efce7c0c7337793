// The store benchmark's common part: the settings every engine is opened
// with, the interface each engine implements, and the engines' makers.
#ifndef KIV_BENCH_STORE_BENCH_H_
#define KIV_BENCH_STORE_BENCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace kiv::storebench {

// How our store is opened: "adapter" with the options the database adapter
// opens it with (SyncWrites aside), "store" with the store's defaults and
// the settings below.
enum class Profile { adapter, store };

// The same for every engine.
struct Settings {
  int64_t memtableBytes = 64 << 20;
  int64_t blockBytes = 4 << 10;
  int64_t blockCacheBytes = 256 << 20;
  int bloomBitsPerKey = 10;  // about 1% false positives, the store's default
  // Ours only, in the store profile: values of at least this many bytes go
  // to its value log.
  int64_t valueThreshold = 1024;
  Profile profile = Profile::adapter;
  // Every write is synced before it returns.
  bool sync = false;
};

// What a full scan read.
struct ScanStats {
  int64_t entries = 0;
  int64_t bytes = 0;  // keys and values
};

using KeyValues = std::span<const std::pair<std::string_view, std::string_view>>;
// Sees one entry of a scan; the views last only during the call.
using Visit = std::function<void(std::string_view key, std::string_view value)>;

// One store under test. Every call but Open needs an open store.
class Engine {
 public:
  virtual ~Engine() = default;

  // "ours", "rocksdb" or "leveldb".
  virtual std::string_view Name() const = 0;
  // The product and its version, for the report.
  virtual std::string Version() const = 0;
  // Whether a file name in the store's directory is a table.
  virtual bool IsTable(std::string_view name) const = 0;

  // Opens the store in dir, creating it when missing, with s; the write-ahead
  // log on, synced on every write with s.sync. Calls from several threads
  // at once are allowed on an open store.
  virtual Result<void> Open(const std::string& dir, const Settings& s) = 0;
  virtual Result<void> Close() = 0;

  // Writes every pair in one atomic write.
  virtual Result<void> Write(KeyValues kvs) = 0;
  // The value of key, copied into *value; false when absent.
  virtual Result<bool> Get(std::string_view key, std::string* value) = 0;
  // With a new iterator: reads the first entry at or after key and `nexts`
  // more, the first one's key and value copied into *key and *value; the
  // bytes read, or -1 when no key is at or after key.
  virtual Result<int64_t> Seek(std::string_view key, int nexts, std::string* firstKey, std::string* firstValue) = 0;
  // Reads every entry in key order, each shown to visit.
  virtual Result<ScanStats> Scan(const Visit& visit) = 0;

  // Writes what the memtables hold into tables.
  virtual Result<void> Flush() = 0;
  // Bytes the engine wrote since it was made outside its tables and
  // write-ahead log (ours: the value log), counted as table bytes are.
  virtual int64_t ValueLogBytes() const { return 0; }
  // Returns once no flush or compaction runs or waits (or after a bound).
  virtual void Settle() = 0;

  // A copy of the open store into path (a file or a directory the call
  // creates); the bytes it takes. ErrUnsupported when the engine has none.
  virtual Result<int64_t> Backup(const std::string& path);
  // Fills the open (empty) store from what Backup wrote at path; the bytes
  // read. ErrUnsupported when the engine has none (then CanLoad is false).
  virtual Result<int64_t> Load(const std::string& path);
  virtual bool CanLoad() const { return false; }
};

inline constexpr Sentinel ErrUnsupported{"not supported by this engine"};

std::unique_ptr<Engine> NewRocksDBEngine();
std::unique_ptr<Engine> NewLevelDBEngine();
std::unique_ptr<Engine> NewOursEngine();

// Counts the bytes of table files created in a directory while it runs
// (flushes and compactions alike), whether or not they are deleted since:
// each at the largest size it was seen with.
class TableWatcher {
 public:
  TableWatcher(std::string dir, std::function<bool(std::string_view)> isTable);
  ~TableWatcher();
  TableWatcher(const TableWatcher&) = delete;
  TableWatcher& operator=(const TableWatcher&) = delete;

  Result<void> Start();
  // Bytes of the tables created since Start; files still open are measured
  // as they are now.
  int64_t Bytes();
  int64_t Files();
  // Events were lost: the counts are low.
  bool Overflowed();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// For engines that cannot say whether background work is pending: polls
// fingerprint until it has not changed for three seconds, for at most ten
// minutes.
void WaitUntilQuiet(const std::function<std::string()>& fingerprint);
// Names and sizes of the files in dir, as a fingerprint.
std::string DirFingerprint(const std::string& dir);
// Total size of the regular files under dir.
int64_t DirBytes(const std::string& dir);
// Bytes of disk the regular files under dir take (holes in sparse or
// pre-sized files do not count).
int64_t DiskBytes(const std::string& dir);

// An error from an engine's own status text.
inline Error EngineError(std::string_view what, std::string text) {
  return Error::New(std::string(what) + ": " + std::move(text));
}

}  // namespace kiv::storebench

#endif  // KIV_BENCH_STORE_BENCH_H_
