// Tracing of the store's long background work: every compaction and every
// value-log collection runs in a named span with a few attributes. Spans
// go to the process-wide tracer, which does nothing until a host installs
// one.
//
//   SetTracer(std::make_shared<MyTracer>());
//   ...
//   SetTracer(nullptr);  // back to doing nothing
#ifndef KIV_QEBDB_TRACER_H_
#define KIV_QEBDB_TRACER_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace kiv::qebdb {

// One operation as a host's tracer records it; destroyed when it ends.
class Span {
 public:
  virtual ~Span() = default;
  virtual void SetAttribute(std::string_view key, std::string_view value) = 0;
  virtual void SetAttribute(std::string_view key, int64_t value) = 0;
};

// A host's tracer. Start may be called from any task.
class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::unique_ptr<Span> Start(std::string_view name) = 0;
};

// Installs the process-wide tracer; null restores the one that does
// nothing. Spans already started stay with the tracer that started them.
void SetTracer(std::shared_ptr<Tracer> tracer);

// A span of the process-wide tracer, ended when this goes; empty (and
// free) when no tracer is installed.
class ScopedSpan {
 public:
  explicit ScopedSpan(std::string_view name);
  ScopedSpan(const ScopedSpan&) = delete;
  ScopedSpan& operator=(const ScopedSpan&) = delete;

  // A tracer records this span: attributes that cost something to make
  // are worth making.
  bool active() const { return span_ != nullptr; }
  void SetAttribute(std::string_view key, std::string_view value) {
    if (span_) span_->SetAttribute(key, value);
  }
  void SetAttribute(std::string_view key, int64_t value) {
    if (span_) span_->SetAttribute(key, value);
  }

 private:
  std::shared_ptr<Tracer> tracer_;  // kept until the span has ended
  std::unique_ptr<Span> span_;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_TRACER_H_
