/*
 * Holds the process-wide objects of the RPC package, which Init creates; until it has run the
 * pointers are null and globalGen is empty. The pool is a locked stack of buffers, so the one
 * returned last is handed out first.
 */
#include "ethdata/rpc/rpc.h"

#include <utility>

namespace kiv::ethdata::rpc {

std::shared_ptr<metrics::Gauge> rpcRequestGauge;
std::shared_ptr<metrics::Gauge> successfulRequestGauge;
std::shared_ptr<metrics::Gauge> failedRequestGauge;
std::shared_ptr<metrics::Timer> rpcServingTimer;
std::function<ID()> globalGen;
std::shared_ptr<bufferPool> wsBufferPool;

namespace {
// Buffers beyond this many are dropped rather than kept.
constexpr size_t kMaxPooled = 64;
}  // namespace

std::vector<uint8_t> bufferPool::Get() {
  std::lock_guard lock(mu_);
  if (free_.empty()) return {};
  std::vector<uint8_t> b = std::move(free_.back());
  free_.pop_back();
  return b;
}

void bufferPool::Put(std::vector<uint8_t> b) {
  // Drops the contents but keeps the capacity, so a later Get saves an allocation.
  b.clear();
  std::lock_guard lock(mu_);
  if (free_.size() < kMaxPooled) free_.push_back(std::move(b));
}

void Init() {
  rpcRequestGauge = metrics::NewRegisteredGauge("rpc/requests", nullptr);
  successfulRequestGauge = metrics::NewRegisteredGauge("rpc/success", nullptr);
  failedRequestGauge = metrics::NewRegisteredGauge("rpc/failure", nullptr);
  rpcServingTimer = metrics::NewRegisteredTimer("rpc/duration/all", nullptr);
  globalGen = randomIDGenerator();
  wsBufferPool = std::make_shared<bufferPool>();
}

}  // namespace kiv::ethdata::rpc
