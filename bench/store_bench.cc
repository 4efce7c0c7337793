// store_bench: the same workloads, with db_bench's names and meanings, on
// our store, RocksDB and LevelDB with matched settings, one engine after
// the other in one run.
//
//   store_bench --benchmarks=fillrandom,readrandom --num=1000000 --engine=all
//   store_bench --sync --threads=8 --num=100000 --engine=all
//
// Workloads: fillseq and fillrandom (into a new store), overwrite (random
// keys over the existing ones), readrandom (random gets after a warm-up
// pass), seekrandom (a new iterator per seek, then --seek_nexts entries),
// readseq (one scan per thread), writeamp (table and value-log bytes written
// by flushes and compactions since the store was created, over the user
// bytes written, once every engine has written its memtables out and
// background work has settled), backup (a copy of the store: our backup
// stream into a file, RocksDB's checkpoint) and load (a new store filled from
// that stream).
//
// --threads=N runs N writers or readers at once; --sync syncs every write
// on every engine; --profile=adapter (the default) opens our store with the
// options the database adapter uses (but SyncWrites, which --sync sets),
// --profile=store with the store's defaults and the shared settings. Every
// value is a function of its key and of the workload that wrote it last,
// so reads check that they find what was written, and the run fails when a
// read finds a wrong value or misses a key.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "startup/startup.h"
#include "store_bench.h"

namespace kiv::storebench {
namespace {

constexpr int kKeySize = 16;

struct Flags {
  std::vector<std::string> benchmarks{"fillseq", "fillrandom", "overwrite", "readrandom",
                                      "seekrandom", "readseq", "writeamp"};
  int64_t num = 1000000;
  int64_t reads = -1;  // -1: num
  int64_t valueSize = 100;
  int64_t batchSize = 1;
  int seekNexts = 0;
  int threads = 1;
  bool warm = true;
  bool sync = false;
  Profile profile = Profile::adapter;
  std::string db = "/tmp/store_bench";
  std::vector<std::string> engines{"ours", "rocksdb", "leveldb"};
};

std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    auto comma = s.find(',');
    auto item = s.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

bool Truth(std::string_view v) { return v != "0" && v != "false"; }

std::optional<Flags> ParseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--sync") {
      f.sync = true;
      continue;
    }
    auto eq = a.find('=');
    if (!a.starts_with("--") || eq == std::string_view::npos) {
      std::fprintf(stderr, "store_bench: bad argument %s (want --name=value)\n", argv[i]);
      return std::nullopt;
    }
    std::string name(a.substr(2, eq - 2));
    std::string value(a.substr(eq + 1));
    try {
      if (name == "benchmarks") {
        f.benchmarks = SplitList(value);
      } else if (name == "num") {
        f.num = std::stoll(value);
      } else if (name == "reads") {
        f.reads = std::stoll(value);
      } else if (name == "value_size") {
        f.valueSize = std::stoll(value);
      } else if (name == "batch_size") {
        f.batchSize = std::stoll(value);
      } else if (name == "seek_nexts") {
        f.seekNexts = std::stoi(value);
      } else if (name == "threads") {
        f.threads = std::stoi(value);
      } else if (name == "warm") {
        f.warm = Truth(value);
      } else if (name == "sync") {
        f.sync = Truth(value);
      } else if (name == "profile") {
        if (value == "adapter") {
          f.profile = Profile::adapter;
        } else if (value == "store") {
          f.profile = Profile::store;
        } else {
          std::fprintf(stderr, "store_bench: unknown profile %s (adapter or store)\n", value.c_str());
          return std::nullopt;
        }
      } else if (name == "db") {
        f.db = value;
      } else if (name == "engine") {
        f.engines = value == "all" ? std::vector<std::string>{"ours", "rocksdb", "leveldb"} : SplitList(value);
      } else {
        std::fprintf(stderr, "store_bench: unknown flag --%s\n", name.c_str());
        return std::nullopt;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "store_bench: bad value for --%s: %s\n", name.c_str(), value.c_str());
      return std::nullopt;
    }
  }
  if (f.num <= 0 || f.valueSize < 0 || f.batchSize <= 0 || f.seekNexts < 0 || f.threads <= 0) {
    std::fprintf(stderr,
                 "store_bench: --num, --batch_size and --threads must be positive, --value_size and --seek_nexts "
                 "not negative\n");
    return std::nullopt;
  }
  if (f.reads < 0) f.reads = f.num;
  for (const auto& e : f.engines) {
    if (e != "ours" && e != "rocksdb" && e != "leveldb") {
      std::fprintf(stderr, "store_bench: unknown engine %s (ours, rocksdb, leveldb or all)\n", e.c_str());
      return std::nullopt;
    }
  }
  return f;
}

// Values as db_bench makes them, cut from a buffer of pieces that compress
// to about half their size; where a value starts is a function of its key
// and of the round that wrote it, so that a read can tell what it should
// find.
class valueSource {
 public:
  explicit valueSource(size_t len) : len_(len) {
    std::mt19937_64 rng(301);
    while (data_.size() < (1 << 20) + len) {
      std::string piece(50, ' ');
      for (auto& c : piece) c = static_cast<char>(' ' + rng() % 95);
      data_ += piece;
      data_ += piece;
    }
  }
  std::string_view For(uint64_t key, uint32_t round) const {
    uint64_t h = (key + 1) * 0x9e3779b97f4a7c15ULL ^ (uint64_t{round} << 32 | round);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return std::string_view(data_).substr(h % (data_.size() - len_), len_);
  }

 private:
  size_t len_;
  std::string data_;
};

// The key number in 16 decimal digits, zero-padded, so that key order is
// number order.
struct Key {
  char buf[kKeySize];
  explicit Key(uint64_t k) {
    for (int i = kKeySize - 1; i >= 0; --i, k /= 10) buf[i] = static_cast<char>('0' + k % 10);
  }
  std::string_view view() const { return {buf, kKeySize}; }
};

// The number a key names; false when it is not a key of ours.
bool KeyNumber(std::string_view k, uint64_t* n) {
  if (k.size() != kKeySize) return false;
  uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *n = v;
  return true;
}

// One workload's outcome on one engine.
struct Figure {
  double opsPerSec = 0;  // for writeamp: the factor
  bool done = false;
};

using clock = std::chrono::steady_clock;

double Seconds(clock::time_point start) { return std::chrono::duration<double>(clock::now() - start).count(); }

// Runs fn(thread) on n threads started together; the seconds from the
// start to the last one's end, and the first error.
Result<double> RunThreads(int n, const std::function<Result<void>(int)>& fn) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<Result<void>> results(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      results[static_cast<size_t>(t)] = fn(t);
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  const auto start = clock::now();
  go.store(true, std::memory_order_release);
  for (auto& th : threads) th.join();
  const double secs = Seconds(start);
  for (auto& r : results) {
    if (!r) return Fail(r.error());
  }
  return secs;
}

// Runs the workloads on one engine, printing a line each.
class runner {
 public:
  runner(const Flags& f, Engine& e)
      : f_(f), e_(e), dir_(f.db + "/" + std::string(e.Name())), values_(static_cast<size_t>(f.valueSize)),
        written_(static_cast<size_t>(f.num)) {}
  ~runner() { (void)e_.Close(); }

  // The figures by workload, and the disk the store took at the end.
  std::map<std::string, Figure> Run() {
    std::map<std::string, Figure> out;
    for (const auto& b : f_.benchmarks) {
      auto r = one(b);
      if (!r) {
        std::printf("%-12s : failed: %s\n", b.c_str(), std::string(r.error().message()).c_str());
        std::fflush(stdout);
        continue;
      }
      if (r->done) out[b] = *r;
      if (open_) {
        const int64_t disk = DiskBytes(dir_);
        std::printf("%-12s   disk used: %.1f MB\n", "", static_cast<double>(disk) / 1048576.0);
        std::fflush(stdout);
        out["disk MB"] = Figure{static_cast<double>(disk) / 1048576.0, true};
      }
    }
    return out;
  }

 private:
  Result<Figure> one(const std::string& b) {
    if (b == "fillseq" || b == "fillrandom") {
      if (auto r = fresh(); !r) return Fail(r.error());
      return write(b, b == "fillseq");
    }
    if (b == "overwrite") {
      if (auto r = ensureOpen(); !r) return Fail(r.error());
      return write(b, false);
    }
    if (b == "readrandom") {
      if (auto r = ensureOpen(); !r) return Fail(r.error());
      return readRandom(b);
    }
    if (b == "seekrandom") {
      if (auto r = ensureOpen(); !r) return Fail(r.error());
      return seekRandom(b);
    }
    if (b == "readseq") {
      if (auto r = ensureOpen(); !r) return Fail(r.error());
      return readSeq(b);
    }
    if (b == "writeamp") return writeAmp(b);
    if (b == "backup") {
      if (auto r = ensureOpen(); !r) return Fail(r.error());
      return backup(b);
    }
    if (b == "load") return load(b);
    return Fail(Errorf("unknown benchmark"));
  }

  std::string backupPath() const { return dir_ + ".backup"; }

  Settings settings() const {
    Settings s;
    s.profile = f_.profile;
    s.sync = f_.sync;
    return s;
  }

  // A new, empty store, with the table watcher, the user-byte count and
  // the record of written keys starting over.
  Result<void> fresh() {
    if (auto r = closeStore(); !r) return r;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    if (ec) return Fail(Errorf("create {}: {}", dir_, ec.message()));
    userBytes_ = 0;
    for (auto& w : written_) w.store(0, std::memory_order_relaxed);
    if (auto r = openStore(); !r) return r;
    vlogBase_ = e_.ValueLogBytes();
    return {};
  }
  Result<void> ensureOpen() {
    if (open_) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    return openStore();
  }
  Result<void> openStore() {
    watcher_ = std::make_unique<TableWatcher>(dir_, [this](std::string_view n) { return e_.IsTable(n); });
    if (auto r = watcher_->Start(); !r) return r;
    if (auto r = e_.Open(dir_, settings()); !r) return r;
    open_ = true;
    return {};
  }
  Result<void> closeStore() {
    if (!open_) return {};
    open_ = false;
    auto r = e_.Close();
    watcher_.reset();
    return r;
  }

  void report(const std::string& name, int64_t ops, double secs, int64_t bytes, const std::string& extra) {
    double micros = secs * 1e6 / static_cast<double>(ops);
    std::string line = fmt::format("{:<12} : {:7.3f} micros/op {} ops/sec;", name, micros,
                                   static_cast<int64_t>(static_cast<double>(ops) / secs));
    if (bytes > 0) line += fmt::format(" {:6.1f} MB/s", static_cast<double>(bytes) / 1048576.0 / secs);
    if (!extra.empty()) line += " " + extra;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // What a read of key k must find: none when it was never written.
  std::optional<std::string_view> expected(uint64_t k) const {
    const uint8_t round = written_[k].load(std::memory_order_relaxed);
    if (round == 0) return std::nullopt;
    return values_.For(k, round);
  }

  // The keys are shared out in order among the threads; fillseq writes
  // them in that order, the others at random places.
  Result<Figure> write(const std::string& name, bool seq) {
    const uint8_t round = ++round_;
    const int64_t n = f_.num;
    std::atomic<int64_t> next{0};
    auto writer = [&](int t) -> Result<void> {
      std::mt19937_64 rng(301 + static_cast<uint64_t>(t) * 7919 + round);
      std::vector<uint64_t> keys;
      std::vector<Key> names;
      std::vector<std::pair<std::string_view, std::string_view>> batch;
      for (;;) {
        const int64_t i = next.fetch_add(f_.batchSize, std::memory_order_relaxed);
        if (i >= n) return {};
        keys.clear();
        names.clear();
        batch.clear();
        for (int64_t j = 0; j < f_.batchSize && i + j < n; ++j) {
          keys.push_back(seq ? static_cast<uint64_t>(i + j) : rng() % static_cast<uint64_t>(n));
          names.emplace_back(keys.back());
        }
        for (size_t j = 0; j < keys.size(); ++j) batch.emplace_back(names[j].view(), values_.For(keys[j], round));
        if (auto r = e_.Write(batch); !r) return r;
        for (uint64_t k : keys) written_[k].store(round, std::memory_order_relaxed);
      }
    };
    auto secs = RunThreads(f_.threads, writer);
    if (!secs) return Fail(secs.error());
    const int64_t bytes = n * (kKeySize + f_.valueSize);
    userBytes_ += bytes;
    report(name, n, *secs, bytes, "");
    e_.Settle();  // reads after it see a settled store, as do the write-amplification counts
    return Figure{static_cast<double>(n) / *secs, true};
  }

  // Checks one read; counts what is wrong.
  struct checks {
    std::atomic<int64_t> found{0}, bytes{0}, wrong{0};
    std::atomic<bool> shown{false};
    void bad(std::string_view what, uint64_t k) {
      if (wrong.fetch_add(1) == 0 && !shown.exchange(true)) {
        std::printf("%-12s   wrong read: %.*s of key %llu\n", "", static_cast<int>(what.size()), what.data(),
                    static_cast<unsigned long long>(k));
      }
    }
    Result<void> verdict() const {
      if (wrong.load() > 0) return Fail(Errorf("{} reads found a wrong answer", wrong.load()));
      return {};
    }
  };

  Result<Figure> readRandom(const std::string& name) {
    const int64_t perThread = (f_.reads + f_.threads - 1) / f_.threads;
    auto pass = [&](uint64_t seed, checks& c) {
      return [&, seed](int t) -> Result<void> {
        std::mt19937_64 rng(seed + static_cast<uint64_t>(t) * 104729);
        std::string value;
        const int64_t mine = std::min(perThread, f_.reads - perThread * t);
        for (int64_t i = 0; i < mine; ++i) {
          const uint64_t k = rng() % static_cast<uint64_t>(f_.num);
          auto r = e_.Get(Key(k).view(), &value);
          if (!r) return Fail(r.error());
          const auto want = expected(k);
          if (*r != want.has_value()) {
            c.bad(*r ? "found a deleted or unwritten key" : "missed a written key", k);
          } else if (*r) {
            if (value != *want) c.bad("another value", k);
            c.found.fetch_add(1, std::memory_order_relaxed);
            c.bytes.fetch_add(kKeySize + static_cast<int64_t>(value.size()), std::memory_order_relaxed);
          }
        }
        return {};
      };
    };
    if (f_.warm) {
      checks warm;
      if (auto r = RunThreads(f_.threads, pass(7, warm)); !r) return Fail(r.error());
      if (auto r = warm.verdict(); !r) return Fail(r.error());
    }
    checks c;
    auto secs = RunThreads(f_.threads, pass(1001, c));
    if (!secs) return Fail(secs.error());
    if (auto r = c.verdict(); !r) return Fail(r.error());
    report(name, f_.reads, *secs, c.bytes.load(), fmt::format("({} of {} found)", c.found.load(), f_.reads));
    return Figure{static_cast<double>(f_.reads) / *secs, true};
  }

  Result<Figure> seekRandom(const std::string& name) {
    const int64_t perThread = (f_.reads + f_.threads - 1) / f_.threads;
    checks c;
    auto seeker = [&](int t) -> Result<void> {
      std::mt19937_64 rng(2002 + static_cast<uint64_t>(t) * 104729);
      std::string key, value;
      const int64_t mine = std::min(perThread, f_.reads - perThread * t);
      for (int64_t i = 0; i < mine; ++i) {
        const uint64_t k = rng() % static_cast<uint64_t>(f_.num);
        auto r = e_.Seek(Key(k).view(), f_.seekNexts, &key, &value);
        if (!r) return Fail(r.error());
        // The first key at or after k that was written.
        uint64_t want = k;
        while (want < static_cast<uint64_t>(f_.num) && !expected(want)) ++want;
        if (want == static_cast<uint64_t>(f_.num)) {
          if (*r >= 0) c.bad("found a key past the last one", k);
          continue;
        }
        if (*r < 0 || key != Key(want).view()) {
          c.bad("another first key", k);
        } else if (value != *expected(want)) {
          c.bad("another value", k);
        } else {
          c.found.fetch_add(1, std::memory_order_relaxed);
          c.bytes.fetch_add(*r, std::memory_order_relaxed);
        }
      }
      return {};
    };
    auto secs = RunThreads(f_.threads, seeker);
    if (!secs) return Fail(secs.error());
    if (auto r = c.verdict(); !r) return Fail(r.error());
    report(name, f_.reads, *secs, c.bytes.load(), fmt::format("({} of {} found)", c.found.load(), f_.reads));
    return Figure{static_cast<double>(f_.reads) / *secs, true};
  }

  // Each thread scans the whole store.
  Result<Figure> readSeq(const std::string& name) {
    int64_t live = 0;
    for (const auto& w : written_) live += w.load(std::memory_order_relaxed) != 0;
    checks c;
    std::atomic<int64_t> entries{0}, bytes{0};
    auto scanner = [&](int) -> Result<void> {
      uint64_t last = 0;
      bool first = true;
      auto s = e_.Scan([&](std::string_view k, std::string_view v) {
        uint64_t n = 0;
        if (!KeyNumber(k, &n) || n >= static_cast<uint64_t>(f_.num)) return c.bad("a key not written", 0);
        if (!first && n <= last) c.bad("a key out of order", n);
        first = false;
        last = n;
        const auto want = expected(n);
        if (!want) return c.bad("a key not written", n);
        if (v != *want) c.bad("another value", n);
      });
      if (!s) return Fail(s.error());
      if (s->entries != live) c.bad("another number of entries", static_cast<uint64_t>(s->entries));
      entries.fetch_add(s->entries);
      bytes.fetch_add(s->bytes);
      return {};
    };
    auto secs = RunThreads(f_.threads, scanner);
    if (!secs) return Fail(secs.error());
    if (auto r = c.verdict(); !r) return Fail(r.error());
    if (entries.load() == 0) return Fail(Errorf("the store is empty"));
    report(name, entries.load(), *secs, bytes.load(), "");
    return Figure{static_cast<double>(entries.load()) / *secs, true};
  }

  Result<Figure> writeAmp(const std::string& name) {
    if (!open_ || userBytes_ == 0) return Fail(Errorf("nothing written since the store was created (run a fill first)"));
    if (auto r = e_.Flush(); !r) return Fail(r.error());
    e_.Settle();
    const int64_t tables = watcher_->Bytes();
    const int64_t vlog = e_.ValueLogBytes() - vlogBase_;
    const double amp = static_cast<double>(tables + vlog) / static_cast<double>(userBytes_);
    std::printf("%-12s : %7.3f (%.1f MB of tables in %lld files and %.1f MB of value log for %.1f MB of keys and "
                "values)\n",
                name.c_str(), amp, static_cast<double>(tables) / 1048576.0, static_cast<long long>(watcher_->Files()),
                static_cast<double>(vlog) / 1048576.0, static_cast<double>(userBytes_) / 1048576.0);
    if (watcher_->Overflowed()) std::printf("%-12s : file events were lost; the factor is low\n", name.c_str());
    std::fflush(stdout);
    return Figure{amp, true};
  }

  Result<Figure> backup(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove_all(backupPath(), ec);
    auto scan = e_.Scan([](std::string_view, std::string_view) {});  // the entries a copy holds, untimed
    if (!scan) return Fail(scan.error());
    backupEntries_ = scan->entries;
    const auto start = clock::now();
    auto r = e_.Backup(backupPath());
    if (!r) {
      if (Is(r.error(), ErrUnsupported)) {
        std::printf("%-12s : not supported by %s\n", name.c_str(), std::string(e_.Name()).c_str());
        return Figure{};
      }
      return Fail(r.error());
    }
    const double secs = Seconds(start);
    report(name, backupEntries_, secs, *r,
           fmt::format("({} entries, {:.1f} MB)", backupEntries_, static_cast<double>(*r) / 1048576.0));
    return Figure{static_cast<double>(backupEntries_) / secs, true};
  }

  Result<Figure> load(const std::string& name) {
    if (!e_.CanLoad()) {  // and the store stays for the workloads after
      std::printf("%-12s : not supported by %s\n", name.c_str(), std::string(e_.Name()).c_str());
      return Figure{};
    }
    if (backupEntries_ == 0) return Fail(Errorf("no backup to load (run backup first)"));
    // The keys the backup holds stay as they were written.
    std::vector<uint8_t> keep(written_.size());
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = written_[i].load(std::memory_order_relaxed);
    if (auto r = fresh(); !r) return Fail(r.error());
    for (size_t i = 0; i < keep.size(); ++i) written_[i].store(keep[i], std::memory_order_relaxed);
    const auto start = clock::now();
    auto r = e_.Load(backupPath());
    if (!r) return Fail(r.error());
    const double secs = Seconds(start);
    report(name, backupEntries_, secs, *r, "");
    e_.Settle();
    return Figure{static_cast<double>(backupEntries_) / secs, true};
  }

  const Flags& f_;
  Engine& e_;
  std::string dir_;
  valueSource values_;
  // The round that last wrote each key (0: none). Rounds are the write
  // workloads in order.
  std::vector<std::atomic<uint8_t>> written_;
  uint8_t round_ = 0;
  bool open_ = false;
  std::unique_ptr<TableWatcher> watcher_;
  int64_t userBytes_ = 0;
  int64_t vlogBase_ = 0;
  int64_t backupEntries_ = 0;  // live entries when the last backup was taken
};

std::unique_ptr<Engine> NewEngine(const std::string& name) {
  if (name == "ours") return NewOursEngine();
  if (name == "rocksdb") return NewRocksDBEngine();
  return NewLevelDBEngine();
}

// Per workload and engine the figure, and ours over the better peer's:
// ops/s ours ÷ the faster peer (above 1, ours is faster); for the factor
// of writeamp and for disk used, ours ÷ the lower peer (below 1, ours
// writes or takes less).
void PrintTable(const Flags& f, const std::map<std::string, std::map<std::string, Figure>>& all) {
  std::printf("\n%-12s", "");
  for (const auto& e : f.engines) std::printf(" %12s", e.c_str());
  std::printf(" %12s\n", "ours/best");
  std::vector<std::string> rows = f.benchmarks;
  rows.push_back("disk MB");
  for (const auto& b : rows) {
    auto figure = [&](const std::string& e) -> const Figure* {
      auto it = all.find(e);
      if (it == all.end()) return nullptr;
      auto jt = it->second.find(b);
      return jt == it->second.end() ? nullptr : &jt->second;
    };
    const bool lowerBetter = b == "writeamp" || b == "disk MB";
    std::printf("%-12s", b.c_str());
    const Figure* best = nullptr;
    for (const auto& e : f.engines) {
      const Figure* x = figure(e);
      if (!x) {
        std::printf(" %12s", "-");
        continue;
      }
      std::printf(lowerBetter ? " %12.3f" : " %12.0f", x->opsPerSec);
      if (e == "ours" || x->opsPerSec <= 0) continue;
      if (!best || (lowerBetter ? x->opsPerSec < best->opsPerSec : x->opsPerSec > best->opsPerSec)) best = x;
    }
    const Figure* ours = figure("ours");
    if (!ours || !best || ours->opsPerSec <= 0) {
      std::printf(" %12s", "-");
    } else {
      std::printf(" %11.2fx", ours->opsPerSec / best->opsPerSec);
    }
    std::printf("%s\n", lowerBetter ? "  (lower is better)" : "");
  }
}

int Main(int argc, char** argv) {
  auto flags = ParseFlags(argc, argv);
  if (!flags) return 2;
  // Tables stay open until their engine deletes them, for the watcher.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::printf("Keys:       %d bytes each\nValues:     %lld bytes each (about half after compression)\n", kKeySize,
              static_cast<long long>(flags->valueSize));
  std::printf("Entries:    %lld (reads %lld, batch %lld)\n", static_cast<long long>(flags->num),
              static_cast<long long>(flags->reads), static_cast<long long>(flags->batchSize));
  std::printf("Settings:   64 MiB memtable, 4 KiB blocks, snappy, 256 MiB block cache, 10-bit bloom filters, "
              "%d %s, WAL on and %s\n",
              flags->threads, flags->threads == 1 ? "thread" : "threads",
              flags->sync ? "synced on every write" : "unsynced");
  std::printf("Profile:    %s\n", flags->profile == Profile::adapter
                                      ? "adapter (ours with the database adapter's store options, SyncWrites aside)"
                                      : "store (ours with the store's defaults and the settings above)");
  std::map<std::string, std::map<std::string, Figure>> all;
  for (const auto& name : flags->engines) {
    auto e = NewEngine(name);
    std::printf("\n== %s (%s)\n", name.c_str(), e->Version().c_str());
    std::fflush(stdout);
    runner r(*flags, *e);
    all[name] = r.Run();
  }
  if (flags->engines.size() > 1) PrintTable(*flags, all);
  return 0;
}

}  // namespace
}  // namespace kiv::storebench

int main(int argc, char** argv) {
  kiv::startup::Init();
  return kiv::storebench::Main(argc, argv);
}
