// The S3 peer of the replication tests: one s3rver on 127.0.0.1 for the
// whole test program, reached with its keys through the standard
// credential chain (set once, before any test task runs).
#ifndef KIV_DATABASE_QEBDB_S3PEER_TEST_H_
#define KIV_DATABASE_QEBDB_S3PEER_TEST_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "s3rver/server.h"
#include "vfs/pkg/backend/backend.h"
#include "vfs/pkg/backend/s3/client.h"
#include "vfs/pkg/backend/url.h"

namespace kiv::database::qebdb::testing {

// Outcome of the one start attempt: either server is set, or it is null and error holds the
// reason.
struct Peer {
  kiv::s3rver::Server* server = nullptr;
  std::string error;
};

// The static initializer runs once, even with concurrent first callers, so a failed start is kept
// and every later call returns the same error. The object is never deleted, so the server pointer
// stays usable until the process exits.
inline Peer& SharedPeer() {
  static Peer* p = [] {
    auto* p = new Peer();
    auto s = kiv::s3rver::Server::Start();
    if (!s) {
      p->error = std::string(s.error().message());
      return p;
    }
    // release() passes ownership to the raw pointer. The environment is then overwritten with this
    // server's keys, and a session token or profile inherited from the caller's shell is dropped
    // so that it cannot be mixed with them.
    p->server = s->release();
    ::setenv("AWS_ACCESS_KEY_ID", p->server->access_key().c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", p->server->secret_key().c_str(), 1);
    ::unsetenv("AWS_SESSION_TOKEN");
    ::unsetenv("AWS_PROFILE");
    return p;
  }();
  return *p;
}

// A new bucket name per call.
inline std::string NewBucket() {
  // Atomic, so parallel callers get different names: "repl-1", then "repl-2".
  static std::atomic<int> n{0};
  return "repl-" + std::to_string(++n);
}

// Needs a started peer, as server is dereferenced unchecked. The keys are passed directly here,
// not through the environment; false covers both a client that could not be built and a refused
// request.
inline bool CreateBucket(const std::string& bucket) {
  auto* s = SharedPeer().server;
  vfs::pkg::backend::s3::Config cfg;
  cfg.region = "us-east-1";
  cfg.credentials = std::make_shared<const vfs::pkg::backend::s3::Credentials>(s->access_key(), s->secret_key());
  vfs::pkg::backend::s3::ClientOptions o;
  o.endpoint = s->endpoint();
  auto c = vfs::pkg::backend::s3::Client::New(cfg, o);
  return c && (*c)->CreateBucket({}, bucket);
}

// Every key under `prefix` of the bucket, sorted.
inline std::vector<std::string> ListKeys(const std::string& bucket, const std::string& prefix = "") {
  auto& peer = SharedPeer();
  // The endpoint is escaped because it is itself a value inside the URL's query.
  auto be = vfs::pkg::backend::Open({}, "s3://" + bucket + "?region=us-east-1&endpoint=" +
                                            vfs::pkg::backend::QueryEscape(peer.server->endpoint()));
  // Failures come back as an entry in the list, so a test comparing keys shows the message in its
  // output.
  if (!be) return {"<open failed: " + std::string(be.error().message()) + ">"};
  auto l = (*be)->List({}, prefix);
  std::vector<std::string> keys;
  while (auto k = l.keys->Recv()) keys.push_back(*k);
  // Read once the keys channel is drained; keys received before an error are kept, and the error
  // entry is sorted in with them.
  if (auto e = l.errs->Recv()) keys.push_back("<list failed: " + std::string(e->message()) + ">");
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The caller owns the result; null means the open failed, and the reason is dropped.
inline std::unique_ptr<vfs::pkg::backend::Backend> OpenBucket(const std::string& bucket) {
  auto& peer = SharedPeer();
  auto be = vfs::pkg::backend::Open({}, "s3://" + bucket + "?region=us-east-1&endpoint=" +
                                            vfs::pkg::backend::QueryEscape(peer.server->endpoint()));
  return be ? std::move(*be) : nullptr;
}

}  // namespace kiv::database::qebdb::testing

#endif  // KIV_DATABASE_QEBDB_S3PEER_TEST_H_
