// Samples of int64 values and their snapshots: the forward-decaying
// reservoir that favours recent values, and percentiles.
#ifndef KIV_ETHDATA_METRICS_SAMPLE_H_
#define KIV_ETHDATA_METRICS_SAMPLE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "ethdata/metrics/clock.h"

namespace kiv::ethdata::metrics {

class HistogramSnapshot {
 public:
  virtual ~HistogramSnapshot() = default;
  virtual int64_t Count() const = 0;
  virtual int64_t Max() const = 0;
  virtual double Mean() const = 0;
  virtual int64_t Min() const = 0;
  virtual double Percentile(double p) const = 0;
  virtual std::vector<double> Percentiles(std::span<const double> ps) const = 0;
  virtual int Size() const = 0;
  virtual double StdDev() const = 0;
  virtual int64_t Sum() const = 0;
  virtual double Variance() const = 0;
};

class Sample {
 public:
  virtual ~Sample() = default;
  virtual void Clear() = 0;
  virtual std::shared_ptr<HistogramSnapshot> Snapshot() const = 0;
  virtual void Update(int64_t v) = 0;
};

// The values of a sample at one moment. Count is the number of updates ever
// made, Size the number of values kept. The variance is computed on first
// use, so one snapshot is not for concurrent use.
class sampleSnapshot final : public HistogramSnapshot {
 public:
  sampleSnapshot(int64_t count, std::vector<int64_t> values);

  int64_t Count() const override { return count_; }
  int64_t Max() const override { return max_; }
  double Mean() const override { return mean_; }
  int64_t Min() const override { return min_; }
  double Percentile(double p) const override;
  std::vector<double> Percentiles(std::span<const double> ps) const override;
  int Size() const override { return static_cast<int>(values_.size()); }
  // The population standard deviation.
  double StdDev() const override;
  int64_t Sum() const override { return sum_; }
  double Variance() const override;
  const std::vector<int64_t>& Values() const { return values_; }

 private:
  int64_t count_;
  std::vector<int64_t> values_;
  int64_t max_ = 0;
  int64_t min_ = 0;
  double mean_ = 0;
  int64_t sum_ = 0;
  mutable double variance_ = 0;
};

// Sorts `values` ascending in place and interpolates each percentile p at
// the 1-based rank p * (n + 1); ranks below 1 give the smallest value and
// ranks at or past n the largest. Without values every result is 0.
std::vector<double> CalculatePercentiles(std::span<int64_t> values, std::span<const double> ps);

// A reservoir of at most `reservoirSize` values under forward decay with
// factor alpha: each value gets priority e^(alpha * age of the scaling
// period) / u for a uniform u, and the lowest priority leaves first. Updates
// are recorded only while metricsEnabled is on. The first update more than
// an hour after the last rescale rescales the kept priorities before its own
// is computed, so priorities stay finite however long the sample sat idle.
class ExpDecaySample final : public Sample {
 public:
  ExpDecaySample(int reservoirSize, double alpha, std::shared_ptr<const Clock> clock);

  // Draws from a generator of its own, seeded with `seed`, instead of the
  // process's shared one.
  void SetRand(uint64_t seed);

  void Clear() override;
  // The kept values in heap order.
  std::shared_ptr<HistogramSnapshot> Snapshot() const override;
  void Update(int64_t v) override;

 private:
  struct expDecaySample {
    double k;  // priority
    int64_t v;
  };
  void update(int64_t t, int64_t v);
  double draw();

  const double alpha_;
  int64_t count_ = 0;
  mutable std::mutex mu_;
  const size_t reservoirSize_;
  std::shared_ptr<const Clock> clock_;
  int64_t t0_, t1_;                     // clock nanoseconds
  std::vector<expDecaySample> values_;  // min-heap by k
  std::optional<std::mt19937_64> rand_;
};

// A null clock is the system clock. A negative size keeps no values.
std::shared_ptr<ExpDecaySample> NewExpDecaySample(int reservoirSize, double alpha,
                                                  std::shared_ptr<const Clock> clock = nullptr);

}  // namespace kiv::ethdata::metrics

#endif  // KIV_ETHDATA_METRICS_SAMPLE_H_
