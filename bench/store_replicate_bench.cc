// Snapshot upload and restore of a real 256 MiB store against the s3rver
// test peer on 127.0.0.1, in MB/s of user data, logical (the store's own
// backup and load) and physical (its files), with compression and
// encryption on and off; beside them `tar | zstd -3` and the way back over
// the same directory. Without the peer installed the benchmarks are
// skipped with a message.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "age/hybrid.h"
#include "database/qebdb/physical.h"
#include "database/qebdb/replicator.h"
#include "database/qebdb/store_replica.h"
#include "qebdb/db.h"
#include "qebdb/txn.h"
#include "s3rver/server.h"
#include "vfs/pkg/backend/backend.h"

namespace {

namespace fs = std::filesystem;
namespace q = kiv::database::qebdb;
namespace store = kiv::qebdb;

// 256 MiB in 1 KiB values makes 262,144 entries. In batches of 1,000 that is 263 transactions, the
// last with 144 entries.
constexpr int64_t kStoreBytes = int64_t{256} << 20;
constexpr size_t kValueSize = 1024;
constexpr int kBatch = 1000;

store::Options StoreOptions(const std::string& dir) {
  store::Options o = store::DefaultOptions(dir);
  o.Logger = nullptr;
  return o;
}

// State shared by the benchmarks of this program, made once by Peer and never deleted. When setup
// stops early, error holds the reason and replica stays null, which is what Ready looks at.
struct Shared {
  std::unique_ptr<kiv::s3rver::Server> server;
  std::string error;
  std::string root;  // "db" holds the store
  std::unique_ptr<store::DB> db;
  std::unique_ptr<q::StoreReplica> replica;
  std::shared_ptr<kiv::age::HybridIdentity> id;
  // Counts over all benchmarks, so that Bump never writes the same key twice in a process.
  int bumps = 0;
};

// Values as an application writes them: half of each repeats, half is
// random, so that zstd has something but not everything to take.
kiv::Result<void> Fill(store::DB& db) {
  // The fixed seed gives the same values in every run, so sizes after compression can be compared
  // between runs.
  std::mt19937_64 rng(1);
  std::vector<uint8_t> value(kValueSize);
  const int64_t n = kStoreBytes / static_cast<int64_t>(kValueSize);
  for (int64_t i = 0; i < n; i += kBatch) {
    auto r = db.Update([&](store::Txn& txn) -> kiv::Result<void> {
      for (int64_t j = i; j < i + kBatch && j < n; ++j) {
        // Fills the first 512 bytes with 64 random words of 8 bytes each.
        for (size_t k = 0; k < kValueSize / 2; k += 8) {
          const uint64_t x = rng();
          std::memcpy(&value[k], &x, 8);
        }
        // The pattern follows the absolute index: at k = 512, 512 % 6 is 2, so this half begins
        // with "lue-value-".
        for (size_t k = kValueSize / 2; k < kValueSize; ++k) value[k] = static_cast<uint8_t>("value-"[k % 6]);
        // Padding to ten digits makes byte order equal to numeric order, so the keys are written
        // in ascending order: key0000000002 sorts before key0000000010.
        const std::string key = fmt::format("key{:010d}", j);
        // An error returned here comes back as the result of Update, and the outer loop then stops
        // with it.
        if (auto s = txn.Set({reinterpret_cast<const uint8_t*>(key.data()), key.size()}, value); !s) return s;
      }
      return {};
    });
    if (!r) return r;
  }
  return {};
}

// The lambda runs on the first call only, and later calls get the same object. A failed setup is
// therefore not tried again: each early return leaves a Shared with its error text. The first call
// comes before a timed loop, so starting the peer and filling the store count in no figure.
Shared& Peer() {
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
    std::string t = (fs::temp_directory_path() / "kiv-store-repl-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so t holds the real path only after this call.
    if (::mkdtemp(t.data()) == nullptr) {
      s->error = "mkdtemp failed";
      return s;
    }
    s->root = t;
    // Registered as soon as the directory exists, so it is removed even if opening or filling the
    // store fails; db may then be null, hence the check. The store is closed before its files go.
    // The lambda captures nothing, because atexit takes a plain function pointer, and so it
    // fetches the state through Peer.
    std::atexit([] {
      Shared& p = Peer();
      if (p.db) (void)p.db->Close();
      std::error_code ec;
      fs::remove_all(p.root, ec);
    });
    auto db = store::Open(StoreOptions(t + "/db"));
    if (!db) {
      s->error = std::string(db.error().message());
      return s;
    }
    s->db = std::move(*db);
    if (auto f = Fill(*s->db); !f) {
      s->error = std::string(f.error().message());
      return s;
    }
    // Set only after Fill succeeded, so a non-null replica means a complete store.
    s->replica = std::make_unique<q::StoreReplica>(*s->db);
    s->id = *kiv::age::GenerateHybridIdentity();
    return s;
  }();
  return *s;
}

bool Ready(benchmark::State& state, const Shared& s) {
  if (s.server && s.replica) return true;
  state.SkipWithError(("no store or no s3rver: " + s.error).c_str());
  return false;
}

q::vfsReplicatorConfig Config(const Shared& s, const benchmark::State& state, const std::string& what) {
  q::vfsReplicatorConfig cfg;
  cfg.Endpoint = s.server->endpoint();
  cfg.Bucket = "bench";
  cfg.Region = "us-east-1";
  // Gives each combination its own path, so that none sees another's snapshots: "up" with physical
  // 1, zstd 0 and age 1 becomes "up-1-01".
  cfg.Path = fmt::format("{}-{}-{}{}", what, state.range(0), state.range(1), state.range(2));
  cfg.AccessKey = s.server->access_key();
  cfg.SecretKey = s.server->secret_key();
  // The recipient encrypts on upload and the identity decrypts on restore. With both left unset,
  // nothing is encrypted.
  if (state.range(2) != 0) {
    cfg.Recipient = s.id->Recipient();
    cfg.Identity = s.id;
  }
  cfg.Compress = state.range(1) != 0;
  // Pairs with Bump: the one incremental it makes is enough for the next snapshot.
  cfg.SnapMinIncs = 1;
  cfg.Physical = state.range(0) != 0;
  // The same directory that Peer opened the store in, needed when Physical works on the files.
  cfg.DBPath = s.root + "/db";
  return cfg;
}

// Removes every object under `prefix`, so that the peer's disk does not fill.
void Clean(kiv::vfs::pkg::backend::Backend& be, const std::string& prefix) {
  // The listing arrives through a channel and is read to its end before the first delete, so
  // objects are not removed under a running listing. Errors from listing and deleting are ignored,
  // as this is only tidying up.
  auto l = be.List({}, prefix);
  std::vector<std::string> keys;
  while (auto k = l.keys->Recv()) keys.push_back(*k);
  (void)l.errs->Recv();
  for (const auto& k : keys) (void)be.Delete({}, k);
}

// One more version and its incremental, so that a snapshot is due.
kiv::Result<void> Bump(Shared& s, q::vfsReplicator& r) {
  const std::string key = fmt::format("bump{}", ++s.bumps);
  auto w = s.db->Update([&](store::Txn& txn) {
    return txn.Set({reinterpret_cast<const uint8_t*>(key.data()), key.size()},
                   {reinterpret_cast<const uint8_t*>(key.data()), key.size()});
  });
  // The write must succeed first, since it is what gives the incremental something new to carry.
  if (!w) return w;
  return r.Incremental({});
}

void BM_StoreSnapshotUpload(benchmark::State& state) {
  Shared& s = Peer();
  if (!Ready(state, s)) return;
  const auto cfg = Config(s, state, "up");
  auto r = q::newVFSReplicator({}, *s.replica, cfg);
  // A second way into the same storage, used here only for deleting what the replicator uploaded.
  auto be = kiv::vfs::pkg::backend::Open({}, q::backendURL(cfg));
  if (!r || !be) {
    state.SkipWithError("replicator or backend did not open");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each round needs its own bump, or no new snapshot would be due. It runs with the clock
    // paused, so only Snapshot is timed.
    if (auto b = Bump(s, **r); !b) {
      state.SkipWithError(std::string(b.error().message()).c_str());
      return;
    }
    state.ResumeTiming();
    if (auto snap = (*r)->Snapshot({}); !snap) {
      state.SkipWithError(std::string(snap.error().message()).c_str());
      return;
    }
    state.PauseTiming();
    // The closing slash limits the deletion to this path and keeps other names that merely start
    // alike.
    Clean(**be, cfg.Path + "/");
    state.ResumeTiming();
  }
  (*r)->Stop();
  // Counts the nominal 256 MiB of values per round, whatever number of bytes went over the wire,
  // so that all variants can be compared.
  state.SetBytesProcessed(state.iterations() * kStoreBytes);
}

void BM_StoreRestore(benchmark::State& state) {
  Shared& s = Peer();
  if (!Ready(state, s)) return;
  const auto cfg = Config(s, state, "down");
  auto r = q::newVFSReplicator({}, *s.replica, cfg);
  auto be = kiv::vfs::pkg::backend::Open({}, q::backendURL(cfg));
  // The conditions run in order: nothing is bumped or uploaded unless both handles opened. This
  // single snapshot serves all the rounds below.
  if (!r || !be || !Bump(s, **r) || !(*r)->Snapshot({})) {
    state.SkipWithError("uploading the snapshot failed");
    return;
  }
  (*r)->Stop();
  const std::string dest = s.root + "/restored";
  for (auto _ : state) {
    // The physical way writes files straight into dest and needs no open store, so the whole call
    // is timed. A version of 0 is taken to mean that no snapshot was found.
    if (cfg.Physical) {
      auto v = q::extractLatestPhysical({}, **be, cfg.Path, cfg.Identity, dest);
      if (!v || *v == 0) {
        state.SkipWithError(v ? "no snapshot found" : std::string(v.error().message()).c_str());
        return;
      }
    } else {
      // The logical way loads into an open, empty store. Opening it and the replicator is setup
      // and stays out of the time.
      state.PauseTiming();
      auto db = store::Open(StoreOptions(dest));
      if (!db) {
        state.SkipWithError(std::string(db.error().message()).c_str());
        return;
      }
      q::StoreReplica into(**db);
      auto back = q::newVFSReplicator({}, into, cfg);
      state.ResumeTiming();
      // If the replicator did not open, its error takes the place of the restore's result, so one
      // check covers both failures.
      if (auto rs = back ? (*back)->Restore({}) : kiv::Result<void>(kiv::Fail(back.error())); !rs) {
        state.SkipWithError(std::string(rs.error().message()).c_str());
        return;
      }
      state.PauseTiming();
      (*back)->Stop();
      (void)(*db)->Close();
      state.ResumeTiming();
    }
    state.PauseTiming();
    // Each round must start without the directory, or it would restore over the previous one's
    // files.
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  // Only now may the snapshot go, since every round reads it.
  Clean(**be, cfg.Path + "/");
  state.SetBytesProcessed(state.iterations() * kStoreBytes);
}

// The same directory through the standard programs.
void BM_TarZstdPrograms(benchmark::State& state) {
  Shared& s = Peer();
  if (!Ready(state, s)) return;
  const std::string archive = s.root + "/cli.tar.zst";
  const std::string pack = "tar -cf - -C " + s.root + "/db . | zstd -3 -q -c > " + archive;
  const std::string unpack = "mkdir -p " + s.root + "/cli && zstd -d -q -c " + archive +
                             " | tar -xf - -C " + s.root + "/cli";
  const bool restore = state.range(0) != 0;
  // For unpacking, the archive is made once, before the timed loop. For packing, each round writes
  // it anew, the shell's redirection truncating the old one.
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

// The three arguments are range(0) to range(2) as Config reads them, giving 8 combinations of 2
// rounds each.
BENCHMARK(BM_StoreSnapshotUpload)
    ->ArgNames({"physical", "zstd", "age"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StoreRestore)
    ->ArgNames({"physical", "zstd", "age"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Real time matters here: the work is done in child processes, whose CPU time does not show in
// this process's own.
BENCHMARK(BM_TarZstdPrograms)->ArgName("restore")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
