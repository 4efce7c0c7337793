#include "qebdb/tracer.h"

#include <mutex>
#include <utility>

namespace kiv::qebdb {

namespace {

// Spans are started a few times a second at most, so a lock costs
// nothing that matters.
struct processTracer {
  std::mutex mu;
  std::shared_ptr<Tracer> tracer;  // under mu
};

processTracer& current() {
  static processTracer t;
  return t;
}

}  // namespace

void SetTracer(std::shared_ptr<Tracer> tracer) {
  processTracer& t = current();
  std::lock_guard l(t.mu);
  t.tracer = std::move(tracer);
}

ScopedSpan::ScopedSpan(std::string_view name) {
  {
    processTracer& t = current();
    std::lock_guard l(t.mu);
    tracer_ = t.tracer;
  }
  if (tracer_) span_ = tracer_->Start(name);
}

}  // namespace kiv::qebdb
