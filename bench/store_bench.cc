// store_bench: the same workloads, with db_bench's names and meanings, on
// our store, RocksDB and LevelDB with matched settings, one engine after
// the other in one run.
//
//   store_bench --benchmarks=fillrandom,readrandom --num=1000000 --engine=all
//
// Workloads: fillseq and fillrandom (into a new store), overwrite (random
// keys over the existing ones), readrandom (random gets after a warm-up
// pass), seekrandom (a new iterator per seek, then --seek_nexts entries),
// readseq (one scan), writeamp (table bytes written by flushes and
// compactions since the store was created, over the user bytes written, once
// background work has settled), backup (a copy of the store: our backup
// stream into a file, RocksDB's checkpoint) and load (a new store filled from
// that stream).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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
  bool warm = true;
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

std::optional<Flags> ParseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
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
      } else if (name == "warm") {
        f.warm = value != "0" && value != "false";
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
  if (f.num <= 0 || f.valueSize < 0 || f.batchSize <= 0 || f.seekNexts < 0) {
    std::fprintf(stderr, "store_bench: --num and --batch_size must be positive, --value_size and --seek_nexts not negative\n");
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

// Values as db_bench makes them: cut from a buffer of pieces that compress
// to about half their size.
class valueGenerator {
 public:
  valueGenerator() {
    std::mt19937_64 rng(301);
    while (data_.size() < (1 << 20)) {
      std::string piece(50, ' ');
      for (auto& c : piece) c = static_cast<char>(' ' + rng() % 95);
      data_ += piece;
      data_ += piece;
    }
  }
  std::string_view Next(size_t len) {
    if (pos_ + len > data_.size()) pos_ = 0;
    pos_ += len;
    return std::string_view(data_).substr(pos_ - len, len);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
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

// One workload's outcome on one engine.
struct Figure {
  double opsPerSec = 0;  // for writeamp: the factor
  bool done = false;
};

using clock = std::chrono::steady_clock;

double Seconds(clock::time_point start) { return std::chrono::duration<double>(clock::now() - start).count(); }

// Runs the workloads on one engine, printing a line each.
class runner {
 public:
  runner(const Flags& f, Engine& e) : f_(f), e_(e), dir_(f.db + "/" + std::string(e.Name())) {}
  ~runner() { (void)e_.Close(); }

  // The figures by workload.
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

  // A new, empty store, with the table watcher and the user-byte count
  // starting over.
  Result<void> fresh() {
    if (auto r = closeStore(); !r) return r;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    if (ec) return Fail(Errorf("create {}: {}", dir_, ec.message()));
    userBytes_ = 0;
    return openStore();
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
    if (auto r = e_.Open(dir_, Settings{}); !r) return r;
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

  Result<Figure> write(const std::string& name, bool seq) {
    valueGenerator gen;
    std::mt19937_64 rng(301);
    std::vector<Key> keys;
    std::vector<std::pair<std::string_view, std::string_view>> batch;
    const int64_t n = f_.num;
    const auto start = clock::now();
    for (int64_t i = 0; i < n; i += f_.batchSize) {
      keys.clear();
      batch.clear();
      for (int64_t j = 0; j < f_.batchSize && i + j < n; ++j) {
        keys.emplace_back(seq ? static_cast<uint64_t>(i + j) : rng() % static_cast<uint64_t>(n));
      }
      for (const auto& k : keys) batch.emplace_back(k.view(), gen.Next(static_cast<size_t>(f_.valueSize)));
      if (auto r = e_.Write(batch); !r) return Fail(r.error());
    }
    const double secs = Seconds(start);
    const int64_t bytes = n * (kKeySize + f_.valueSize);
    userBytes_ += bytes;
    report(name, n, secs, bytes, "");
    e_.Settle();  // reads after it see a settled store, as do the write-amplification counts
    return Figure{static_cast<double>(n) / secs, true};
  }

  Result<Figure> readRandom(const std::string& name) {
    std::string value;
    auto pass = [&](uint64_t seed, int64_t* found, int64_t* bytes) -> Result<void> {
      std::mt19937_64 rng(seed);
      for (int64_t i = 0; i < f_.reads; ++i) {
        Key k(rng() % static_cast<uint64_t>(f_.num));
        auto r = e_.Get(k.view(), &value);
        if (!r) return Fail(r.error());
        if (*r) {
          ++*found;
          *bytes += kKeySize + static_cast<int64_t>(value.size());
        }
      }
      return {};
    };
    int64_t found = 0, bytes = 0;
    if (f_.warm) {
      if (auto r = pass(7, &found, &bytes); !r) return Fail(r.error());
    }
    found = bytes = 0;
    const auto start = clock::now();
    if (auto r = pass(1001, &found, &bytes); !r) return Fail(r.error());
    const double secs = Seconds(start);
    report(name, f_.reads, secs, bytes, fmt::format("({} of {} found)", found, f_.reads));
    return Figure{static_cast<double>(f_.reads) / secs, true};
  }

  Result<Figure> seekRandom(const std::string& name) {
    std::mt19937_64 rng(2002);
    int64_t found = 0, bytes = 0;
    const auto start = clock::now();
    for (int64_t i = 0; i < f_.reads; ++i) {
      Key k(rng() % static_cast<uint64_t>(f_.num));
      auto r = e_.Seek(k.view(), f_.seekNexts);
      if (!r) return Fail(r.error());
      if (*r >= 0) {
        ++found;
        bytes += *r;
      }
    }
    const double secs = Seconds(start);
    report(name, f_.reads, secs, bytes, fmt::format("({} of {} found)", found, f_.reads));
    return Figure{static_cast<double>(f_.reads) / secs, true};
  }

  Result<Figure> readSeq(const std::string& name) {
    const auto start = clock::now();
    auto s = e_.Scan();
    if (!s) return Fail(s.error());
    const double secs = Seconds(start);
    if (s->entries == 0) return Fail(Errorf("the store is empty"));
    report(name, s->entries, secs, s->bytes, "");
    return Figure{static_cast<double>(s->entries) / secs, true};
  }

  Result<Figure> writeAmp(const std::string& name) {
    if (!open_ || userBytes_ == 0) return Fail(Errorf("nothing written since the store was created (run a fill first)"));
    e_.Settle();
    const int64_t tables = watcher_->Bytes();
    const double amp = static_cast<double>(tables) / static_cast<double>(userBytes_);
    std::printf("%-12s : %7.3f (%.1f MB of tables in %lld files for %.1f MB of keys and values)\n", name.c_str(), amp,
                static_cast<double>(tables) / 1048576.0, static_cast<long long>(watcher_->Files()),
                static_cast<double>(userBytes_) / 1048576.0);
    if (watcher_->Overflowed()) std::printf("%-12s : file events were lost; the factor is low\n", name.c_str());
    std::fflush(stdout);
    return Figure{amp, true};
  }

  Result<Figure> backup(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove_all(backupPath(), ec);
    auto scan = e_.Scan();  // the entries a copy holds, untimed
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
    if (auto r = fresh(); !r) return Fail(r.error());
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
  bool open_ = false;
  std::unique_ptr<TableWatcher> watcher_;
  int64_t userBytes_ = 0;
  int64_t backupEntries_ = 0;  // live entries when the last backup was taken
};

std::unique_ptr<Engine> NewEngine(const std::string& name) {
  if (name == "ours") return NewOursEngine();
  if (name == "rocksdb") return NewRocksDBEngine();
  return NewLevelDBEngine();
}

// Ops/s per workload and engine, with our ratio to each peer (for writeamp,
// the peer's factor over ours): above 1, ours does better.
void PrintTable(const Flags& f, const std::map<std::string, std::map<std::string, Figure>>& all) {
  std::printf("\n%-12s", "ops/sec");
  for (const auto& e : f.engines) std::printf(" %12s", e.c_str());
  for (const auto& e : f.engines) {
    if (e != "ours") std::printf(" %13s", ("ours/" + e).c_str());
  }
  std::printf("\n");
  for (const auto& b : f.benchmarks) {
    std::printf("%-12s", b.c_str());
    auto figure = [&](const std::string& e) -> const Figure* {
      auto it = all.find(e);
      if (it == all.end()) return nullptr;
      auto jt = it->second.find(b);
      return jt == it->second.end() ? nullptr : &jt->second;
    };
    const bool amp = b == "writeamp";
    for (const auto& e : f.engines) {
      const Figure* x = figure(e);
      if (!x) {
        std::printf(" %12s", "-");
      } else if (amp) {
        std::printf(" %12.3f", x->opsPerSec);
      } else {
        std::printf(" %12.0f", x->opsPerSec);
      }
    }
    const Figure* ours = figure("ours");
    for (const auto& e : f.engines) {
      if (e == "ours") continue;
      const Figure* x = figure(e);
      if (!ours || !x || ours->opsPerSec <= 0 || x->opsPerSec <= 0) {
        std::printf(" %13s", "-");
      } else {
        std::printf(" %12.2fx", amp ? x->opsPerSec / ours->opsPerSec : ours->opsPerSec / x->opsPerSec);
      }
    }
    std::printf("%s\n", amp ? "  (factor; ratio = peer/ours)" : "");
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
              "one writer thread, WAL on and unsynced\n");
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
