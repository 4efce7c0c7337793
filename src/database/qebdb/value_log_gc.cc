/*
 * Runs a periodic size check on its own thread, where a due collection also runs, so the next tick
 * can't start before it returns.
 */
#include "database/qebdb/value_log_gc.h"

#include <condition_variable>
#include <utility>

namespace kiv::database::qebdb {

valueLogGC::valueLogGC(std::function<int64_t()> vlogBytes, std::function<void(double)> collect, bool inMemory)
    : vlogBytes_(std::move(vlogBytes)), collect_(std::move(collect)), inMemory_(inMemory) {}

void valueLogGC::Tick() {
  if (shouldCollect(vlogBytes_(), inMemory_)) collect_(gcDiscardRatio);
}

void valueLogGC::Start(std::chrono::nanoseconds every) {
  task_ = std::jthread([this, every](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    auto next = std::chrono::steady_clock::now() + every;
    for (;;) {
      // The predicate is always false, so only the deadline or a stop request ends the wait.
      cv.wait_until(l, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
      Tick();
      // A tick that ran long drops the ticks it missed.
      next += every;
      // With a 300 s period, a tick due at 300 that ends at 650 moves next from 600 to 950.
      if (const auto now = std::chrono::steady_clock::now(); next <= now) next = now + every;
    }
  });
}

void valueLogGC::Stop() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
}

}  // namespace kiv::database::qebdb
