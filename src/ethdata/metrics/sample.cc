/*
 * Keeps a random reservoir of values weighted towards recent ones, and computes statistics over
 * what it holds. Update reads the clock and hands over to update, which under the mutex counts the
 * value, makes room, rescales old priorities if the period has run out, and pushes the new entry.
 * Snapshot copies the kept values out under the same mutex, so the statistics are later worked out
 * on the copy without holding up writers.
 */
#include "ethdata/metrics/sample.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ethdata/metrics/metrics.h"

namespace kiv::ethdata::metrics {

namespace {

constexpr int64_t kRescaleThreshold = 3'600'000'000'000;  // one hour

double seconds(int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

}  // namespace

sampleSnapshot::sampleSnapshot(int64_t count, std::vector<int64_t> values)
    : count_(count), values_(std::move(values)) {
  if (values_.empty()) return;
  // Both start from a real value: starting at 0, the minimum of {5, 6} would come out as 0.
  min_ = max_ = values_[0];
  for (int64_t v : values_) {
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    sum_ += v;
  }
  mean_ = static_cast<double>(sum_) / static_cast<double>(values_.size());
}

double sampleSnapshot::Percentile(double p) const {
  const double ps[] = {p};
  return Percentiles(ps)[0];
}

// Sorts a copy, because CalculatePercentiles reorders its input and Values() must keep the
// original order.
std::vector<double> sampleSnapshot::Percentiles(std::span<const double> ps) const {
  std::vector<int64_t> sorted = values_;
  return CalculatePercentiles(sorted, ps);
}

double sampleSnapshot::Variance() const {
  // Zero doubles as "not computed yet", so a sample of equal values is worked out again on each
  // call, with the same result. For {2, 4, 4, 4, 5, 5, 7, 9} the mean is 5, the squares add up to
  // 32, and 32 / 8 gives 4.
  if (variance_ == 0 && !values_.empty()) {
    double sum = 0;
    for (int64_t v : values_) {
      const double d = static_cast<double>(v) - mean_;
      sum += d * d;
    }
    variance_ = sum / static_cast<double>(values_.size());
  }
  return variance_;
}

double sampleSnapshot::StdDev() const { return std::sqrt(Variance()); }

std::vector<double> CalculatePercentiles(std::span<int64_t> values, std::span<const double> ps) {
  std::vector<double> scores(ps.size(), 0);
  if (values.empty()) return scores;
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  for (size_t i = 0; i < ps.size(); ++i) {
    // For {10, 20, 30, 40} and p = 0.5 this is 2.5: rank 2 gives 20, the next value is 30, and
    // half the gap makes 25.
    const double pos = ps[i] * (n + 1);
    if (!(pos >= 1)) {  // also a NaN percentile
      scores[i] = static_cast<double>(values.front());
    } else if (pos >= n) {
      scores[i] = static_cast<double>(values.back());
    } else {
      const double rank = std::floor(pos);
      // Here 1 <= pos < n, so this is between 1 and n - 1 and both indexes below stay in range.
      const size_t at = static_cast<size_t>(rank);  // 1-based rank of the lower value
      const double lower = static_cast<double>(values[at - 1]);
      const double upper = static_cast<double>(values[at]);
      scores[i] = lower + (pos - rank) * (upper - lower);
    }
  }
  return scores;
}

ExpDecaySample::ExpDecaySample(int reservoirSize, double alpha, std::shared_ptr<const Clock> clock)
    : alpha_(alpha),
      reservoirSize_(reservoirSize > 0 ? static_cast<size_t>(reservoirSize) : 0),
      clock_(clock ? std::move(clock) : SystemClock()) {
  t0_ = clock_->Now();
  t1_ = t0_ + kRescaleThreshold;
  values_.reserve(reservoirSize_);
}

void ExpDecaySample::SetRand(uint64_t seed) {
  std::lock_guard lock(mu_);
  rand_.emplace(seed);
}

void ExpDecaySample::Clear() {
  std::lock_guard lock(mu_);
  count_ = 0;
  // A cleared sample also starts a new period; the generator set by SetRand carries on where it
  // was.
  t0_ = clock_->Now();
  t1_ = t0_ + kRescaleThreshold;
  values_.clear();
}

std::shared_ptr<HistogramSnapshot> ExpDecaySample::Snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<int64_t> vs;
  vs.reserve(values_.size());
  for (const expDecaySample& s : values_) vs.push_back(s.v);
  return std::make_shared<sampleSnapshot>(count_, std::move(vs));
}

void ExpDecaySample::Update(int64_t v) {
  if (!metricsEnabled.load()) return;
  // The clock is read before the lock is taken, so concurrent updates can reach the reservoir
  // slightly out of time order.
  update(clock_->Now(), v);
}

// Called with mu_ held, since each draw changes rand_. The shift leaves 53 bits, as many as a
// double holds exactly, and the factor 2^-53 brings them below 1.
double ExpDecaySample::draw() {
  if (!rand_) return sharedFloat64();
  return static_cast<double>((*rand_)() >> 11) * 0x1.0p-53;
}

void ExpDecaySample::update(int64_t t, int64_t v) {
  // The heap's top is its lowest priority.
  const auto higher = [](const expDecaySample& a, const expDecaySample& b) { return a.k > b.k; };
  std::lock_guard lock(mu_);
  ++count_;
  // A reservoir without room keeps nothing.
  if (reservoirSize_ == 0) return;
  // Room is made before the new priority is known, so a new value always enters, even if it then
  // ranks lowest.
  if (values_.size() == reservoirSize_) {
    std::pop_heap(values_.begin(), values_.end(), higher);
    values_.pop_back();
  }
  // Rescaled before the new priority is computed: after a pause of some
  // hours e^(alpha * age) overflows to +Inf (and +Inf times a zero scale is
  // NaN), a value that would never leave the reservoir.
  if (t > t1_) {
    const int64_t oldT0 = t0_;
    t0_ = t;
    t1_ = t + kRescaleThreshold;
    // Multiplying by e^(-alpha * elapsed) gives each kept priority the value it would have had if
    // measured from the new t0_. Two hours at alpha 0.015 is 7200 * 0.015 = 108, a factor of
    // e^-108.
    const double scale = std::exp(-alpha_ * seconds(t0_ - oldT0));
    std::vector<expDecaySample> old = std::move(values_);
    values_.clear();
    values_.reserve(reservoirSize_);
    for (expDecaySample s : old) {
      s.k *= scale;
      values_.push_back(s);
      std::push_heap(values_.begin(), values_.end(), higher);
    }
  }
  // Right after a rescale t equals t0_, so the exponential is 1 and the priority is 1 / u.
  values_.push_back({std::exp(alpha_ * seconds(t - t0_)) / draw(), v});
  std::push_heap(values_.begin(), values_.end(), higher);
}

std::shared_ptr<ExpDecaySample> NewExpDecaySample(int reservoirSize, double alpha,
                                                  std::shared_ptr<const Clock> clock) {
  return std::make_shared<ExpDecaySample>(reservoirSize, alpha, std::move(clock));
}

}  // namespace kiv::ethdata::metrics
