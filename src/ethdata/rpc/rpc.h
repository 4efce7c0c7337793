// Start-up of the RPC package: its request metrics, the process-wide
// subscription-ID source and the web-socket buffer pool.
#ifndef KIV_ETHDATA_RPC_RPC_H_
#define KIV_ETHDATA_RPC_RPC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ethdata/metrics/gauge.h"
#include "ethdata/metrics/timer.h"
#include "ethdata/rpc/subscription.h"

namespace kiv::ethdata::rpc {

// Registered in the default registry by Init as "rpc/requests",
// "rpc/success", "rpc/failure" and "rpc/duration/all".
extern std::shared_ptr<metrics::Gauge> rpcRequestGauge;
extern std::shared_ptr<metrics::Gauge> successfulRequestGauge;
extern std::shared_ptr<metrics::Gauge> failedRequestGauge;
extern std::shared_ptr<metrics::Timer> rpcServingTimer;

// The source of NewID.
extern std::function<ID()> globalGen;

// Reusable byte buffers for a web-socket transport.
class bufferPool {
 public:
  std::vector<uint8_t> Get();
  void Put(std::vector<uint8_t> b);

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> free_;
};
extern std::shared_ptr<bufferPool> wsBufferPool;

// Needs the metrics package's Init first.
void Init();

}  // namespace kiv::ethdata::rpc

#endif  // KIV_ETHDATA_RPC_RPC_H_
