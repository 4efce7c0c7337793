/*
 * Moves the value threshold to a percentile of the value sizes reported. Writers send size lists
 * with update; the listening task hands each list to handleSizes, which adds it to the histogram
 * and stores the new threshold. Clear stores the threshold in the caller's own thread but leaves
 * the histogram to the task, so the histogram needs no lock.
 */
#include "qebdb/threshold.h"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "qebdb/sync/select.h"

namespace kiv::qebdb {

vlogThreshold::vlogThreshold(const thresholdOptions& opt)
    : logger_(opt.Infof),
      percentile_(opt.VLogPercentile),
      valueThreshold_(opt.ValueThreshold),
      vlMetrics_(thresholdBounds(static_cast<double>(opt.ValueThreshold), opt.maxValueThreshold)) {}

std::unique_ptr<vlogThreshold> initVlogThreshold(const thresholdOptions& opt) {
  return std::make_unique<vlogThreshold>(opt);
}

void vlogThreshold::update(std::vector<int64_t> sizes) { (void)valueCh_.Send(std::move(sizes)); }

void vlogThreshold::Clear(const thresholdOptions& opt) {
  valueThreshold_.store(opt.ValueThreshold, std::memory_order_release);
  (void)clearCh_.Send(true);
}

void vlogThreshold::handleSizes(std::span<const int64_t> sizes) {
  for (int64_t s : sizes) vlMetrics_.Update(s);
  // Bounds can be fractions, so the result is cut to whole bytes: 10.67 becomes 10.
  const auto p = static_cast<int64_t>(std::trunc(vlMetrics_.Percentile(percentile_)));
  if (p == valueThreshold_.load(std::memory_order_relaxed)) return;
  if (logger_) logger_(fmt::format("updating value of threshold to: {}", p));
  valueThreshold_.store(p, std::memory_order_release);
}

void vlogThreshold::listenForValueThresholdUpdate() {
  for (;;) {
    std::optional<std::vector<int64_t>> sizes;
    std::optional<bool> clear;
    switch (sync::Select(sync::Done(closer.Ctx()), sync::Recv(valueCh_, sizes), sync::Recv(clearCh_, clear))) {
      case 0:
        // Reported before returning, or a caller in SignalAndWait would go on waiting.
        closer.Done();
        return;
      case 1:
        if (sizes) handleSizes(*sizes);
        break;
      case 2:
        if (clear) vlMetrics_.Clear();
        break;
    }
  }
}

}  // namespace kiv::qebdb
