// S3 Put and Get of whole objects against the s3rver test peer on
// 127.0.0.1, in MB/s. The peer is started once; without it installed the
// benchmarks are skipped with a message.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "s3rver/server.h"
#include "vfs/pkg/backend/s3/client.h"
#include "vfs/pkg/backend/s3/s3.h"

namespace {

namespace s3 = kiv::vfs::pkg::backend::s3;
namespace backend = kiv::vfs::pkg::backend;

// Times whole-object transfers through a backend that is set up once and shared. The first call to
// Shared() starts the server, creates the bucket and then opens the backend on it, in that order,
// since the later steps need the earlier ones. Each benchmark skips itself when be is null and
// reports the stored error.
struct Peer {
  std::unique_ptr<kiv::s3rver::Server> server;
  std::unique_ptr<backend::Backend> be;
  std::string error;
};

Peer& Shared() {
  // Runs on the first call only. A failure is remembered too, so the second benchmark doesn't try
  // to start the peer again.
  static Peer* p = [] {
    auto* p = new Peer();
    std::string why;
    if (!kiv::s3rver::Installed(&why)) {
      p->error = why;
      return p;
    }
    auto s = kiv::s3rver::Server::Start();
    if (!s) {
      p->error = std::string(s.error().message());
      return p;
    }
    p->server = std::move(*s);
    s3::Config cfg;
    cfg.region = "us-east-1";
    cfg.credentials = std::make_shared<const s3::Credentials>(p->server->access_key(),
                                                              p->server->secret_key());
    s3::ClientOptions o;
    o.endpoint = p->server->endpoint();
    auto client = s3::Client::New(cfg, o);
    if (!client || !(*client)->CreateBucket({}, "bench")) {
      p->error = "creating the bench bucket failed";
      return p;
    }
    // The endpoint is itself a URL, so it is escaped before it goes into the query string.
    auto u = backend::ParseURL("s3://bench/objects?region=us-east-1&endpoint=" +
                               backend::QueryEscape(p->server->endpoint()));
    auto be = s3::NewBackend(*u, cfg);
    if (!be) {
      p->error = std::string(be.error().message());
      return p;
    }
    // Set as the last step, so a non-null be means that the whole set-up succeeded.
    p->be = std::move(*be);
    return p;
  }();
  return *p;
}

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> b(n);
  // i * 131 alone repeats every 256 bytes; the shifted term adds one every 2,048. Byte 0 is 0 and
  // byte 2,048 is 1, so neighbouring 2 KiB stretches differ.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  return b;
}

void BM_S3Put(benchmark::State& state) {
  Peer& p = Shared();
  if (!p.be) {
    state.SkipWithError(("s3rver unavailable: " + p.error).c_str());
    return;
  }
  auto data = Payload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Every pass writes the same key, so the number of keys does not grow with the iterations.
    auto ok = p.be->Put({}, "put-" + std::to_string(state.range(0)), data);
    if (!ok) {
      state.SkipWithError(std::string(ok.error().message()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_S3Get(benchmark::State& state) {
  Peer& p = Shared();
  if (!p.be) {
    state.SkipWithError(("s3rver unavailable: " + p.error).c_str());
    return;
  }
  std::string key = "get-" + std::to_string(state.range(0));
  // Uploads its own object before timing, so it does not depend on BM_S3Put having run.
  if (auto ok = p.be->Put({}, key, Payload(static_cast<size_t>(state.range(0)))); !ok) {
    state.SkipWithError(std::string(ok.error().message()).c_str());
    return;
  }
  for (auto _ : state) {
    auto got = p.be->Get({}, key);
    if (!got) {
      state.SkipWithError(std::string(got.error().message()).c_str());
      return;
    }
    benchmark::DoNotOptimize(got->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Wall-clock time is used because waiting for the peer costs this thread hardly any CPU time,
// which would make the rates look too high.
BENCHMARK(BM_S3Put)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_S3Get)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
