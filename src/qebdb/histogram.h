// A histogram of written value sizes over fixed bucket bounds, and the
// percentile the dynamic value threshold is read from.
#ifndef KIV_QEBDB_THRESHOLD_HISTOGRAM_H_
#define KIV_QEBDB_THRESHOLD_HISTOGRAM_H_

#include <cstdint>
#include <limits>
#include <vector>

namespace kiv::qebdb {

// At most 1,024 bounds from min to max in equal steps, the last exactly
// max; one bound when they are equal. max below min is fatal.
std::vector<double> thresholdBounds(double min, double max);

class histogram {
 public:
  // bounds ascending, at least one.
  explicit histogram(std::vector<double> bounds);

  // Counts v in the first bucket whose bound, truncated, is above it; a
  // value at or above every bound goes to the last bucket.
  void Update(int64_t v);
  // The bound of the bucket where a fraction p of the counted values is
  // reached (the last bound for the last bucket); bounds[0] when empty.
  double Percentile(double p) const;
  // Forgets every value; the bounds stay.
  void Clear();

  const std::vector<double>& Bounds() const { return bounds_; }
  const std::vector<int64_t>& CountPerBucket() const { return counts_; }
  int64_t Count() const { return count_; }
  int64_t Sum() const { return sum_; }
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }

 private:
  std::vector<double> bounds_;
  std::vector<double> truncated_;  // trunc of each bound
  std::vector<int64_t> counts_;  // one more than bounds_
  int64_t count_ = 0;
  int64_t sum_ = 0;
  int64_t min_ = std::numeric_limits<int64_t>::max();
  int64_t max_ = 0;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_THRESHOLD_HISTOGRAM_H_
