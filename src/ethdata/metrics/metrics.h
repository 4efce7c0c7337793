// Start-up of the metrics package and its process-wide switch.
#ifndef KIV_ETHDATA_METRICS_METRICS_H_
#define KIV_ETHDATA_METRICS_METRICS_H_

#include <atomic>
#include <cstdint>

namespace kiv::ethdata::metrics {

// Whether samples record updates. Off from the start; nothing in the
// libraries turns it on, a host (or a test) may.
extern std::atomic<bool> metricsEnabled;

// A uniform draw in [0, 1) from the process's shared generator.
double sharedFloat64();

// Makes the meter set and DefaultRegistry and seeds the shared generator.
void Init();

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_METRICS_H_
