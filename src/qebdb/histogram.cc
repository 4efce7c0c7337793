/*
 * Spaces bounds evenly between two limits, tallies values into the buckets they form, and answers
 * percentiles with a bucket's bound, not an exact value. Nothing here locks, so concurrent callers
 * must synchronise themselves.
 */
#include "qebdb/histogram.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qebdb/y/fail.h"

namespace kiv::qebdb {

std::vector<double> thresholdBounds(double min, double max) {
  if (max < min) y::Fatal("maximum threshold bound is less than the min threshold");
  const double n = std::min(max - min + 1, 1024.0);
  const double step = (max - min) / n;
  std::vector<double> b(static_cast<size_t>(std::trunc(n)));
  b[0] = min;
  for (size_t i = 1; i < b.size(); ++i) b[i] = b[i - 1] + step;
  // Pins the end to max, which the steps stop short of: 0 to 3 gives n 4 and step 0.75, so the
  // last bound, 2.25, becomes 3.
  b[static_cast<size_t>(std::trunc(n - 1))] = max;
  return b;
}

// counts_ takes its size from bounds_, so bounds_ must stay declared first.
histogram::histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1) {
  truncated_.reserve(bounds_.size());
  for (double b : bounds_) truncated_.push_back(std::trunc(b));
}

void histogram::Update(int64_t v) {
  ++count_;
  sum_ += v;
  min_ = std::min(min_, v);
  max_ = std::max(max_, v);
  // The truncated bounds ascend too, so the bucket is found by bisection.
  const auto it = std::upper_bound(truncated_.begin(), truncated_.end(), static_cast<double>(v));
  ++counts_[static_cast<size_t>(it - truncated_.begin())];
}

double histogram::Percentile(double p) const {
  if (count_ == 0) return bounds_[0];
  // Ten values at p 0.99 give r 9: the answer is the bucket holding the ninth smallest value.
  auto r = static_cast<int64_t>(std::trunc(static_cast<double>(count_) * p));
  for (size_t i = 0; i < counts_.size(); ++i) {
    r -= counts_[i];
    if (r <= 0) return i < bounds_.size() ? bounds_[i] : bounds_.back();
  }
  return bounds_.back();
}

void histogram::Clear() {
  std::fill(counts_.begin(), counts_.end(), 0);
  count_ = 0;
  sum_ = 0;
  min_ = std::numeric_limits<int64_t>::max();
  max_ = 0;
}

}  // namespace kiv::qebdb
