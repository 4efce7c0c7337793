// Sorted tables side by side with RocksDB's SstFileWriter and SstFileReader:
// the same entries (16-byte user keys, 100-byte values that compress about
// 2:1), block size 4 KiB, a bloom filter of about 10 bits per key, and the
// same compression (zstd at level 1). Measured: table build (into a synced
// file) per compression kind, point lookups in a table whose blocks are all
// cached, and full scans without a block cache; neither side verifies block
// checksums on reads (our default checksum mode). A summary of our figure,
// RocksDB's and their ratio is printed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <rocksdb/cache.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_reader.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qebdb/mmap/mmap.h"
#include "qebdb/table/builder.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/iterator.h"
#include "qebdb/table/table.h"
#include "qebdb/y/keys.h"

namespace {

using namespace kiv::qebdb;
using Clock = std::chrono::steady_clock;

// At 16 + 100 bytes an entry, this is 46.4 MB of raw data per table.
constexpr int kEntries = 400000;
constexpr size_t kKeySize = 16, kValueSize = 100;
constexpr int kBlockSize = 4096;

// The three vectors run in parallel: index i is the same entry in each. Lookups and builds depend
// on that.
struct Data {
  std::vector<std::string> users;       // sorted
  std::vector<std::vector<uint8_t>> keys;  // internal keys of ours
  std::vector<std::string> values;
  int64_t rawBytes = 0;
};

const Data& Entries() {
  // Built once, on first use, and constant afterwards. The fixed seed gives both implementations,
  // and every run, the same entries.
  static const Data d = [] {
    Data d;
    std::mt19937_64 rng(7);
    for (int i = 0; i < kEntries; ++i) {
      // 16 hex digits and the terminating NUL that snprintf writes. The string takes only the
      // first 16 characters.
      char k[kKeySize + 1];
      std::snprintf(k, sizeof(k), "%016llx", static_cast<unsigned long long>(rng()));
      d.users.emplace_back(k, kKeySize);
    }
    // SstFileWriter accepts keys only in strictly ascending order, so they are sorted and
    // duplicates removed. The count may thus fall below kEntries, which is why the loops go by the
    // vectors' sizes.
    std::sort(d.users.begin(), d.users.end());
    d.users.erase(std::unique(d.users.begin(), d.users.end()), d.users.end());
    for (const auto& u : d.users) {
      // Every key is given version 1.
      d.keys.push_back(y::KeyWithTs(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(u.data()), u.size()), 1));
      std::string v(kValueSize, 0);
      // Half random letters, half a repeated pattern: about 2:1 for both codecs.
      for (size_t j = 0; j < kValueSize; ++j) v[j] = j < kValueSize / 2 ? static_cast<char>('a' + rng() % 26) : "pattern-"[j % 8];
      d.values.push_back(std::move(v));
      // Counts 116 bytes per entry, the user key and the value. The 8-byte version in our internal
      // keys is left out, so both sides are measured by the same amount.
      d.rawBytes += static_cast<int64_t>(kKeySize + kValueSize);
    }
    return d;
  }();
  return d;
}

std::string Dir() {
  static const std::string dir = [] {
    // The process id keeps runs at the same time apart. The exit handler builds the path again,
    // because a lambda passed to atexit cannot capture it.
    auto p = std::filesystem::temp_directory_path() / ("kiv-table-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("kiv-table-bench-" + std::to_string(::getpid()))); });
    return p.string();
  }();
  return dir;
}

// name -> {ours, rocksdb}, in the unit of the figure.
struct Figure {
  double ours = 0, rocks = 0;
  const char* unit = "MB/s";
};
// Null until the first Record. The map is never deleted, so PrintSummary can still read it at
// exit.
std::map<std::string, Figure>* figures = nullptr;

void PrintSummary() {
  std::printf("\n%-16s %16s %16s %8s\n", "table benchmark", "ours", "RocksDB", "ratio");
  for (const auto& [name, f] : *figures) {
    // A ratio above 1 means that ours is faster: 600 against 400 MB/s prints 1.50x. If RocksDB's
    // side did not run, its figure is 0 and the ratio prints as 0.00x instead of dividing by zero.
    std::printf("%-16s %11.1f %-4s %11.1f %-4s %7.2fx\n", name.c_str(), f.ours, f.unit, f.rocks, f.unit,
                f.rocks > 0 ? f.ours / f.rocks : 0.0);
  }
}

void Record(const std::string& name, bool ours, double value, const char* unit) {
  // The summary is registered with the first figure, so a run that records none prints none.
  if (figures == nullptr) {
    figures = new std::map<std::string, Figure>();
    std::atexit(PrintSummary);
  }
  // The figure is overwritten, not added to. The library may call a benchmark several times while
  // it looks for an iteration count, and the last call's figure is the one that stays.
  Figure& f = (*figures)[name];
  (ours ? f.ours : f.rocks) = value;
  f.unit = unit;
}

// These numbers must mean the same in three places: here, in the cast to CompressionType and in
// RocksOptions.
const char* KindName(int c) { return c == 0 ? "none" : c == 1 ? "snappy" : "zstd"; }

table::Options OurOptions(int c) {
  table::Options o;
  o.BlockSize = kBlockSize;
  o.TableSize = 256ull << 20;
  // One false positive in 100 takes about 9.6 bits per key in a bloom filter, which matches the 10
  // bits given to RocksDB.
  o.BloomFalsePositive = 0.01;
  o.Compression = static_cast<options::CompressionType>(c);
  o.ZSTDCompressionLevel = 1;
  // As in a store: arenas are reused from one table to the next.
  static const auto pool = std::make_shared<alloc::AllocatorPool>(2);
  // The pool is static, so all tables built here share it.
  o.AllocPool = pool;
  return o;
}

rocksdb::Options RocksOptions(int c, std::shared_ptr<rocksdb::Cache> cache) {
  rocksdb::Options o;
  o.compression = c == 0 ? rocksdb::kNoCompression : c == 1 ? rocksdb::kSnappyCompression : rocksdb::kZSTD;
  o.compression_opts.level = 1;
  rocksdb::BlockBasedTableOptions t;
  t.block_size = kBlockSize;
  t.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  if (cache) {
    t.block_cache = cache;
  } else {
    // Has to be said outright: with a null block_cache alone, RocksDB would create a default cache
    // of its own and the scans would not be uncached.
    t.no_block_cache = true;
  }
  o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
  return o;
}

// Builds one table from all entries and hands it to the caller. A failure aborts the program,
// since no figure would mean anything after it.
table::TablePtr BuildOurs(int c, const std::string& name, const table::Options& o) {
  const Data& d = Entries();
  auto b = table::NewTableBuilder(o);
  for (size_t i = 0; i < d.keys.size(); ++i) {
    y::ValueStruct v{.Value = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(d.values[i].data()), kValueSize)};
    b->Add(d.keys[i], v, 0);
  }
  // The table is written from the builder's contents, so the builder is closed only after this.
  auto t = table::CreateTable(name, *b);
  b->Close();
  if (!t) {
    std::fprintf(stderr, "build %s: %s\n", KindName(c), std::string(t.error().message()).c_str());
    std::abort();
  }
  return *t;
}

void BuildRocks(int c, const std::string& name) {
  const Data& d = Entries();
  rocksdb::SstFileWriter w(rocksdb::EnvOptions(), RocksOptions(c, nullptr));
  if (!w.Open(name).ok()) std::abort();
  for (size_t i = 0; i < d.users.size(); ++i) {
    if (!w.Put(d.users[i], d.values[i]).ok()) std::abort();
  }
  // Without Finish the file lacks its index and footer and could not be opened for reading.
  if (!w.Finish().ok()) std::abort();
}

void BM_Build(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const bool ours = state.range(1) == 0;
  const Data& d = Entries();
  // Time is also taken by hand, because the summary needs a figure of its own and the library's is
  // not available inside the function.
  double seconds = 0;
  // Starts far above the ids 1 to 3 that Tables uses, so the file names cannot meet.
  uint64_t id = 1000;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (ours) {
      table::TablePtr t = BuildOurs(c, table::NewFilename(id++, Dir()), OurOptions(c));
      // Read before the clean-up, so dropping the table is in neither this sum nor the library's
      // time.
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      state.PauseTiming();
      (void)t->DecrRef();
      state.ResumeTiming();
    } else {
      const std::string name = Dir() + "/rocks-build.sst";
      BuildRocks(c, name);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      state.PauseTiming();
      std::filesystem::remove(name);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d.rawBytes);
  // Decimal megabytes: 3 builds of 46.4 MB in 0.6 s give 232 MB/s.
  Record(std::string("build ") + KindName(c), ours, static_cast<double>(state.iterations()) * d.rawBytes / 1e6 / seconds,
         "MB/s");
}

// One table of each kind for both, kept for the read benchmarks.
struct ReadTables {
  table::TablePtr ours;
  std::string rocksName;
};
// Builds both tables of a kind on first request and returns the same ones later. The reference
// stays valid when other kinds are added, since a std::map does not move its elements.
ReadTables& Tables(int c) {
  static std::map<int, ReadTables> m;
  auto it = m.find(c);
  if (it != m.end()) return it->second;
  ReadTables rt;
  table::Options o = OurOptions(c);
  // The same 512 << 20 limit as the LRU cache on RocksDB's side, far above the 46.4 MB of raw
  // entries.
  o.BlockCache = *table::NewBlockCache({.num_counters = 1 << 20, .max_cost = 512 << 20});
  rt.ours = BuildOurs(c, table::NewFilename(static_cast<uint64_t>(c + 1), Dir()), o);
  rt.rocksName = Dir() + "/rocks-" + KindName(c) + ".sst";
  BuildRocks(c, rt.rocksName);
  return m.emplace(c, std::move(rt)).first->second;
}

// Ours reopened without a block cache, as a scan that fills none.
table::TablePtr OursWithoutCache(int c) {
  static std::map<int, table::TablePtr> m;
  if (auto it = m.find(c); it != m.end()) return it->second;
  // Opens the very file that Tables built, read-only, so cached and uncached reads go over
  // identical bytes.
  const std::string name = Tables(c).ours->Filename();
  auto f = mmap::OpenMmapFile(name, O_RDONLY, 0);
  auto t = table::OpenTable(std::move(f->File), OurOptions(c));
  if (!t) std::abort();
  return m[c] = *t;
}

void BM_Scan(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const bool ours = state.range(1) == 0;
  const Data& d = Entries();
  double seconds = 0;
  int64_t bytes = 0;
  if (ours) {
    table::TablePtr t = OursWithoutCache(c);
    for (auto _ : state) {
      const auto start = Clock::now();
      // The iterator is made anew for each scan, and making it is timed on both sides.
      auto it = t->NewIterator(table::NOCACHE);
      size_t n = 0;
      // Our keys end in an 8-byte version, which is taken off: 24 - 8 + 100 = 116 bytes, the same
      // per entry as in rawBytes and on RocksDB's side.
      for (it->Rewind(); it->Valid(); it->Next()) n += it->Key().size() - 8 + it->Value().Value.size();
      (void)it->Close();
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      bytes += static_cast<int64_t>(n);
    }
  } else {
    rocksdb::SstFileReader r(RocksOptions(c, nullptr));
    if (!r.Open(Tables(c).rocksName).ok()) std::abort();
    rocksdb::ReadOptions ro;
    ro.fill_cache = false;
    ro.verify_checksums = false;  // as ours with checksum mode 0
    for (auto _ : state) {
      const auto start = Clock::now();
      std::unique_ptr<rocksdb::Iterator> it(r.NewIterator(ro));
      size_t n = 0;
      for (it->SeekToFirst(); it->Valid(); it->Next()) n += it->key().size() + it->value().size();
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      bytes += static_cast<int64_t>(n);
    }
  }
  // Each scan must have seen rawBytes exactly. A skipped or repeated entry changes the sum and
  // marks the run as failed.
  if (bytes != static_cast<int64_t>(state.iterations()) * d.rawBytes) state.SkipWithError("scan saw other entries");
  state.SetBytesProcessed(bytes);
  Record(std::string("scan ") + KindName(c), ours, static_cast<double>(bytes) / 1e6 / seconds, "MB/s");
}

void BM_PointLookup(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const bool ours = state.range(1) == 0;
  const Data& d = Entries();
  // Both sides start from the same seed and draw from equally many keys, so they look up the same
  // entries in the same order.
  std::mt19937 rng(11);
  double seconds = 0;
  int64_t found = 0;
  if (ours) {
    table::TablePtr t = Tables(c).ours;
    auto it = t->NewIterator(0);
    for (it->Rewind(); it->Valid(); it->Next()) {
    }  // warm the cache
    // The clock is read once around the whole loop. A single lookup is so short that reading the
    // clock each time would distort it.
    const auto start = Clock::now();
    for (auto _ : state) {
      const size_t i = rng() % d.keys.size();
      it->Seek(d.keys[i]);
      // Seek stops at the first key not below the one sought, so a valid iterator alone proves no
      // hit. The key must match too, and the value must have its full 100 bytes.
      if (it->Valid() && y::SameKey(it->Key(), d.keys[i])) found += it->Value().Value.size() == kValueSize;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)it->Close();
  } else {
    // This cache is new for each call of the function, so the full pass below has to fill it every
    // time before the lookups start.
    auto cache = rocksdb::NewLRUCache(512 << 20);
    rocksdb::SstFileReader r(RocksOptions(c, cache));
    if (!r.Open(Tables(c).rocksName).ok()) std::abort();
    rocksdb::ReadOptions ro;
    ro.verify_checksums = false;
    std::unique_ptr<rocksdb::Iterator> it(r.NewIterator(ro));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
    }
    const auto start = Clock::now();
    for (auto _ : state) {
      const size_t i = rng() % d.users.size();
      it->Seek(d.users[i]);
      if (it->Valid() && it->key() == d.users[i]) found += it->value().size() == kValueSize;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Only keys that exist are drawn, so found must equal the number of iterations.
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a lookup missed");
  state.SetItemsProcessed(state.iterations());
  // Millions of lookups per second: 2,000,000 in 0.5 s are recorded as 4.0.
  Record(std::string("lookup ") + KindName(c), ours, static_cast<double>(state.iterations()) / 1e6 / seconds,
         "M/s");
}

// Args: compression kind (0 none, 1 snappy, 2 zstd), implementation (0 ours, 1 RocksDB).
BENCHMARK(BM_Build)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"kind", "rocksdb"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"kind", "rocksdb"})->Unit(benchmark::kMillisecond)->UseRealTime();
// Lookups run for kind 1 only, once per implementation.
BENCHMARK(BM_PointLookup)->ArgsProduct({{1}, {0, 1}})->ArgNames({"kind", "rocksdb"});

}  // namespace
