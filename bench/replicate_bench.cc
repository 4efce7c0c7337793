// Physical snapshot upload and restore of a 256 MiB store directory
// against the s3rver test peer on 127.0.0.1, in MB/s, with compression and
// encryption on and off; beside them `tar | zstd -3` and the way back over
// the same directory. Without the peer installed the benchmarks are
// skipped with a message.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "age/hybrid.h"
#include "database/qebdb/physical.h"
#include "database/qebdb/replica_store.h"
#include "database/qebdb/replicator.h"
#include "s3rver/server.h"
#include "vfs/pkg/backend/backend.h"

namespace {

namespace fs = std::filesystem;
namespace q = kiv::database::qebdb;
using kiv::Result;

// Times a replicator that moves four 64 MiB table files to an S3 peer and back. The first call to
// Peer() starts the server, writes the directory and makes the encryption identity; all benchmarks
// then share that one result. FilesOnly gives the replicator a store with a version and file names
// but no real data behind it. The upload benchmark takes a fresh snapshot per iteration and
// deletes it again, while the restore benchmark uploads once and extracts repeatedly. Rates are
// computed from the store's size before compression.
constexpr int kTables = 4;
constexpr size_t kTableSize = size_t{64} << 20;
constexpr int64_t kStoreBytes = int64_t{kTables} * static_cast<int64_t>(kTableSize);

// A store that only has files: every call moves its version on, so that a
// snapshot is always due.
class FilesOnly final : public q::ReplicaStore {
 public:
  explicit FilesOnly(std::string dir) : dir_(std::move(dir)) {}
  uint64_t MaxVersion() override { return version_.load(); }
  // The second argument is ignored: each call writes the same 20 bytes and returns the current
  // version without changing it.
  Result<uint64_t> Backup(kiv::database::Writer& w, uint64_t) override {
    // One record with an empty list.
    const uint8_t rec[20] = {12, 0, 0, 0, 0, 0, 0, 0};
    if (auto r = w.Write(rec); !r) return kiv::Fail(r.error());
    return version_.load();
  }
  Result<void> Load(kiv::database::Reader&, int) override { return {}; }
  Result<void> Subscribe(std::stop_token, q::ChangeCallback, std::span<const q::pb::Match>,
                         std::function<void()>) override {
    return {};
  }
  void HoldDiscardAtOrBelow(uint64_t) override {}
  void ReleaseDiscardHold() override {}
  std::string Dir() const override { return dir_; }
  Result<bool> IsEmpty() override { return false; }
  // The ids 1 to 4 match the files 000001.sst to 000004.sst that Peer() writes; both loops run to
  // kTables and have to stay in step.
  Result<std::vector<uint64_t>> ManifestTables(const std::string&) override {
    std::vector<uint64_t> ids;
    for (int i = 1; i <= kTables; ++i) ids.push_back(static_cast<uint64_t>(i));
    return ids;
  }
  // The one place where the version rises. The upload loop calls it before each Incremental, so
  // the store is newer than at the last pass.
  void Bump() { ++version_; }

 private:
  std::string dir_;
  // Starts at 1 because the restore benchmark never calls Bump and takes an extracted version of 0
  // to mean that no snapshot was found.
  std::atomic<uint64_t> version_{1};
};

struct Shared {
  // Null when the peer is not installed or did not start; error then holds the reason.
  std::unique_ptr<kiv::s3rver::Server> server;
  std::string error;
  std::string root;  // holds "db", the 256 MiB store
  std::shared_ptr<kiv::age::HybridIdentity> id;
};

// Table contents as a store writes them: keys and values that repeat in
// part, about half of them random.
void WriteTable(const std::string& path, uint64_t seed) {
  // A fixed seed per table gives the same bytes on every run, and different bytes in each of the
  // four tables.
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> block(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < kTableSize; done += block.size()) {
    // Each 64-byte record is laid down in layers, and later writes replace earlier ones. The
    // random r fills bytes 0 to 31, then the offset i replaces bytes 0 to 7 and fresh noise
    // replaces 24 to 31. That leaves r twice, at 8 to 23, and the same text in bytes 32 to 63 of
    // every record.
    for (size_t i = 0; i < block.size(); i += 64) {
      const uint64_t r = rng();
      for (size_t j = 0; j < 32; j += 8) std::memcpy(&block[i + j], &r, 8);
      std::memcpy(&block[i], &i, sizeof i);
      for (size_t j = 32; j < 64; ++j) block[i + j] = static_cast<uint8_t>("key-value-"[j % 10]);
      const uint64_t noise = rng();
      std::memcpy(&block[i + 24], &noise, 8);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
}

Shared& Peer() {
  // Runs once, on the first call. A failed start is kept as well, so later benchmarks get the same
  // error without another attempt. The object is never deleted, which keeps it valid for the exit
  // handler below.
  static Shared* s = [] {
    auto* s = new Shared();
    std::string why;
    if (!kiv::s3rver::Installed(&why)) {
      s->error = why;
      return s;
    }
    auto srv = kiv::s3rver::Server::Start();
    if (!srv) {
      s->error = std::string(srv.error().message());
      return s;
    }
    s->server = std::move(*srv);
    ::setenv("AWS_ACCESS_KEY_ID", s->server->access_key().c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", s->server->secret_key().c_str(), 1);
    // mkdtemp replaces the XXXXXX inside t's own buffer, so t holds the real path afterwards.
    std::string t = (fs::temp_directory_path() / "kiv-repl-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) {
      s->error = "mkdtemp failed";
      return s;
    }
    s->root = t;
    fs::create_directory(t + "/db");
    std::ofstream(t + "/db/MANIFEST") << "tables 1-4\n";
    std::ofstream(t + "/db/LOCK") << ::getpid() << "\n";
    for (int i = 1; i <= kTables; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/db/%06d.sst", i);
      WriteTable(t + name, static_cast<uint64_t>(i));
    }
    s->id = *kiv::age::GenerateHybridIdentity();
    std::atexit([] {
      // With an error_code, remove_all reports a failed removal instead of throwing; an exception
      // leaving an exit handler would end in std::terminate.
      std::error_code ec;
      fs::remove_all(Peer().root, ec);
    });
    return s;
  }();
  return *s;
}

// Needs a started server, and with encrypt also the identity, since both are dereferenced here.
q::vfsReplicatorConfig Config(const Shared& s, const std::string& path, bool compress, bool encrypt) {
  q::vfsReplicatorConfig cfg;
  cfg.Endpoint = s.server->endpoint();
  cfg.Bucket = "bench";
  cfg.Region = "us-east-1";
  cfg.Path = path;
  cfg.AccessKey = s.server->access_key();
  cfg.SecretKey = s.server->secret_key();
  if (encrypt) {
    cfg.Recipient = s.id->Recipient();
    cfg.Identity = s.id;
  }
  cfg.Compress = compress;
  cfg.SnapMinIncs = 1;
  cfg.Physical = true;
  cfg.DBPath = s.root + "/db";
  return cfg;
}

// Gives each combination its own prefix: compression on and encryption off makes "phys-10". The
// restore benchmark adds "-restore", and Clean is called with a trailing slash, so cleaning
// "phys-10/" does not touch "phys-10-restore/".
std::string Path(const benchmark::State& state) {
  return "phys-" + std::to_string(state.range(0)) + std::to_string(state.range(1));
}

// Removes every object under `prefix`, so that the peer's disk does not fill.
void Clean(kiv::vfs::pkg::backend::Backend& be, const std::string& prefix) {
  auto l = be.List({}, prefix);
  std::vector<std::string> keys;
  while (auto k = l.keys->Recv()) keys.push_back(*k);
  (void)l.errs->Recv();
  // Deletion starts only after the whole listing has been received. Its errors are ignored, as a
  // leftover object does not stop the benchmark.
  for (const auto& k : keys) (void)be.Delete({}, k);
}

void BM_PhysicalSnapshotUpload(benchmark::State& state) {
  Shared& s = Peer();
  if (!s.server) {
    state.SkipWithError(("s3rver unavailable: " + s.error).c_str());
    return;
  }
  FilesOnly store(s.root + "/db");
  const auto cfg = Config(s, Path(state), state.range(0) != 0, state.range(1) != 0);
  auto r = q::newVFSReplicator({}, store, cfg);
  // A second handle on the replicator's target, needed because Clean works on a backend.
  auto be = kiv::vfs::pkg::backend::Open({}, q::backendURL(cfg));
  if (!r || !be) {
    state.SkipWithError("replicator or backend did not open");
    return;
  }
  for (auto _ : state) {
    // The version change and the incremental are preparation and stay off the clock; only Snapshot
    // is timed.
    state.PauseTiming();
    store.Bump();
    if (auto inc = (*r)->Incremental({}); !inc) {
      state.SkipWithError(std::string(inc.error().message()).c_str());
      return;
    }
    state.ResumeTiming();
    if (auto snap = (*r)->Snapshot({}); !snap) {
      state.SkipWithError(std::string(snap.error().message()).c_str());
      return;
    }
    state.PauseTiming();
    Clean(**be, cfg.Path + "/");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kStoreBytes);
}

void BM_PhysicalRestore(benchmark::State& state) {
  Shared& s = Peer();
  if (!s.server) {
    state.SkipWithError(("s3rver unavailable: " + s.error).c_str());
    return;
  }
  FilesOnly store(s.root + "/db");
  const auto cfg = Config(s, Path(state) + "-restore", state.range(0) != 0, state.range(1) != 0);
  auto r = q::newVFSReplicator({}, store, cfg);
  auto be = kiv::vfs::pkg::backend::Open({}, q::backendURL(cfg));
  // The order matters: r is tested before it is dereferenced, and the incremental goes up before
  // the snapshot.
  if (!r || !be || !(*r)->Incremental({}) || !(*r)->Snapshot({})) {
    state.SkipWithError("uploading the snapshot failed");
    return;
  }
  const std::string dest = s.root + "/restored";
  for (auto _ : state) {
    auto v = q::extractLatestPhysical({}, **be, cfg.Path, cfg.Identity, dest);
    if (!v || *v == 0) {
      state.SkipWithError(v ? "no snapshot found" : std::string(v.error().message()).c_str());
      return;
    }
    state.PauseTiming();
    // Removed off the clock, so the next pass again restores to a path that does not exist.
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  Clean(**be, cfg.Path + "/");
  state.SetBytesProcessed(state.iterations() * kStoreBytes);
}

// The same directory through the standard programs.
void BM_TarZstdPrograms(benchmark::State& state) {
  Shared& s = Peer();
  // Tests root rather than server, because these programs need only the directory.
  if (s.root.empty()) {
    state.SkipWithError(("no store directory: " + s.error).c_str());
    return;
  }
  // The archive lies beside db, not in it, so tar does not pack its own output.
  const std::string archive = s.root + "/cli.tar.zst";
  const std::string pack = "tar -cf - -C " + s.root + "/db . | zstd -3 -q -c > " + archive;
  const std::string unpack = "mkdir -p " + s.root + "/cli && zstd -d -q -c " + archive +
                             " | tar -xf - -C " + s.root + "/cli";
  const bool restore = state.range(0) != 0;
  // Restoring needs an archive first, packed once before timing starts. When packing is what is
  // measured, each pass overwrites the archive.
  if (restore && std::system(pack.c_str()) != 0) {
    state.SkipWithError("tar | zstd failed");
    return;
  }
  for (auto _ : state) {
    if (std::system((restore ? unpack : pack).c_str()) != 0) {
      state.SkipWithError("the programs failed");
      return;
    }
    if (restore) {
      state.PauseTiming();
      fs::remove_all(s.root + "/cli");
      state.ResumeTiming();
    }
  }
  fs::remove(archive);
  state.SetBytesProcessed(state.iterations() * kStoreBytes);
}

// The argument order is what state.range reads: 0 is zstd, 1 is age. The product gives four runs,
// each fixed at two passes because one pass already handles 256 MiB.
BENCHMARK(BM_PhysicalSnapshotUpload)
    ->ArgNames({"zstd", "age"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PhysicalRestore)
    ->ArgNames({"zstd", "age"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TarZstdPrograms)->ArgName("restore")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
