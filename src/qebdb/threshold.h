// The dynamic value threshold: values shorter than it stay in the LSM tree,
// longer ones go to the value log. With a percentile above 0 a background
// task keeps a histogram of the value sizes written and moves the threshold
// so that about that fraction of them stays inline.
#ifndef KIV_QEBDB_THRESHOLD_THRESHOLD_H_
#define KIV_QEBDB_THRESHOLD_THRESHOLD_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qebdb/sync/chan.h"
#include "qebdb/sync/closer.h"
#include "qebdb/histogram.h"

namespace kiv::qebdb {

// The store settings the tracker reads.
struct thresholdOptions {
  int64_t ValueThreshold = 1 << 20;
  double VLogPercentile = 0.0;
  double maxValueThreshold = 1 << 20;
  // The store's info log; none keeps it silent.
  std::function<void(const std::string&)> Infof;
};

class vlogThreshold {
 public:
  // Bounds from ValueThreshold to maxValueThreshold (fatal when the maximum
  // is below the minimum); the threshold starts at ValueThreshold.
  explicit vlogThreshold(const thresholdOptions& opt);
  vlogThreshold(const vlogThreshold&) = delete;
  vlogThreshold& operator=(const vlogThreshold&) = delete;

  // The current threshold; any task may read it.
  int64_t valueThreshold() const { return valueThreshold_.load(std::memory_order_acquire); }

  // Value sizes written (of one batch, in entry order). Waits while the
  // task is 1,000 lists behind.
  void update(std::vector<int64_t> sizes);
  // Whether sizes can move the threshold: with a percentile of 0 it stays
  // ValueThreshold, and the writers report nothing.
  bool listens() const { return percentile_ > 0; }

  // The task: takes size lists and clear requests until closer signals,
  // then reports done on it.
  void listenForValueThresholdUpdate();

  // Sets the threshold to opt's ValueThreshold now and asks the task to
  // forget the sizes seen; waits while an earlier request is pending.
  void Clear(const thresholdOptions& opt);

  // The task's stop signal, counting the one task.
  sync::Closer closer{1};

 private:
  friend struct thresholdTestPeer;

  void handleSizes(std::span<const int64_t> sizes);

  std::function<void(const std::string&)> logger_;
  double percentile_;
  std::atomic<int64_t> valueThreshold_;
  sync::Chan<std::vector<int64_t>> valueCh_{1000};
  sync::Chan<bool> clearCh_{1};
  histogram vlMetrics_;  // touched by the task only
};

std::unique_ptr<vlogThreshold> initVlogThreshold(const thresholdOptions& opt);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_THRESHOLD_THRESHOLD_H_
