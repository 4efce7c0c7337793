// Histograms: the distribution of int64 values through a sample.
#ifndef KIV_ETHDATA_METRICS_HISTOGRAM_H_
#define KIV_ETHDATA_METRICS_HISTOGRAM_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "ethdata/metrics/metric.h"
#include "ethdata/metrics/sample.h"

namespace kiv::ethdata::metrics {

// Defines how int64 values are fed into a distribution and read back, with one implementation that
// keeps no values itself. Updates, clears and snapshots go straight to the sample, so which values
// are kept, and how concurrent calls are handled, is decided there.
class Histogram : public Metric {
 public:
  virtual void Clear() = 0;
  virtual std::shared_ptr<HistogramSnapshot> Snapshot() const = 0;
  virtual void Update(int64_t v) = 0;
};

// Forwards everything to its sample.
class StandardHistogram final : public Histogram {
 public:
  // The sample must not be null, since the methods use it unchecked.
  explicit StandardHistogram(std::shared_ptr<Sample> sample) : sample_(std::move(sample)) {}
  void Clear() override { sample_->Clear(); }
  std::shared_ptr<HistogramSnapshot> Snapshot() const override { return sample_->Snapshot(); }
  void Update(int64_t v) override { sample_->Update(v); }

 private:
  std::shared_ptr<Sample> sample_;
};

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_HISTOGRAM_H_
