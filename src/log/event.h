// Event: one log line being built. Appenders write JSON members straight into
// a pooled buffer; Msg completes the line, writes it in one WriteLevel call and
// recycles the buffer.
//
// An Event is a handle that may be empty ("none", for a level that is
// disabled): then every appender returns at once and Msg does nothing.
#ifndef KIV_LOG_EVENT_H_
#define KIV_LOG_EVENT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "log/arg.h"
#include "log/level.h"
#include "log/writer.h"
#include "timer/time.h"

namespace kiv::log {

class Hook;
using Hooks = std::vector<std::shared_ptr<Hook>>;
// A cancellation context carried along with events; nothing here reads it.
struct CancelContext;

// The record behind an Event.
struct EventData {
  std::string buf;
  std::shared_ptr<LevelWriter> w;
  Level level;
  std::function<void(std::string_view)> done;
  bool stack = false;
  std::shared_ptr<const Hooks> ch;
  int skipFrame = 0;
  const CancelContext* ctx = nullptr;
};

class Event {
 public:
  Event() = default;
  explicit Event(EventData* d) : d_(d) {}

  explicit operator bool() const { return d_ != nullptr; }
  EventData* data() const { return d_; }

  Event& Str(std::string_view key, std::string_view v);
  Event& Bytes(std::string_view key, std::string_view v);
  Event& Bool(std::string_view key, bool v);
  Event& Int(std::string_view key, int64_t v);
  Event& Int8(std::string_view key, int8_t v) { return Int(key, v); }
  Event& Int16(std::string_view key, int16_t v) { return Int(key, v); }
  Event& Int32(std::string_view key, int32_t v) { return Int(key, v); }
  Event& Int64(std::string_view key, int64_t v) { return Int(key, v); }
  Event& Uint(std::string_view key, uint64_t v);
  Event& Uint8(std::string_view key, uint8_t v) { return Uint(key, v); }
  Event& Uint16(std::string_view key, uint16_t v) { return Uint(key, v); }
  Event& Uint32(std::string_view key, uint32_t v) { return Uint(key, v); }
  Event& Uint64(std::string_view key, uint64_t v) { return Uint(key, v); }
  Event& Float32(std::string_view key, float v);
  Event& Float64(std::string_view key, double v);
  Event& Time(std::string_view key, timer::Time t);
  Event& Dur(std::string_view key, int64_t ns);
  Event& Dur(std::string_view key, std::chrono::nanoseconds d) { return Dur(key, d.count()); }
  // LogObjectMarshaler values go through Object; others through the JSON writer.
  Event& Interface(std::string_view key, const Arg& v);
  template <class T>
  Event& Interface(std::string_view key, const T& v) {
    return Interface(key, MakeArg(v));
  }
  // null for no object.
  Event& Object(std::string_view key, const LogObjectMarshaler* obj);
  // No member for a null error.
  Event& AnErr(std::string_view key, const kiv::Error* err);
  Event& AnErr(std::string_view key, const kiv::Error& err) { return AnErr(key, &err); }
  // Key/value arguments: a Field stands alone; a text is the key of the value
  // after it; a lone trailing value is dropped; anything else is skipped.
  Event& Fields(std::span<const Arg> args);
  template <class... A>
  Event& Fields(const A&... args) {
    const std::array<Arg, sizeof...(A)> a{MakeArg(args)...};
    return Fields(std::span<const Arg>(a));
  }
  // One Field, typed by its value.
  Event& AddField(const Field& f);
  // The timestamp member (TimestampFieldName, TimestampFunc()).
  Event& Timestamp();

  // Completes the event: hooks, message member (when not empty), write,
  // recycle. The handle is empty afterwards.
  void Msg(std::string_view msg);

 private:
  void AppendArgAs(std::string_view key, const Arg& v, bool asInterface);
  EventData* d_ = nullptr;
};

// Settings (no code of this system changes them after start-up).
extern std::string_view TimestampFieldName;  // "time"
extern std::string_view LevelFieldName;      // "level"
extern std::string_view MessageFieldName;    // "message"
// RFC 3339 to the second; "" or "UNIXMS"/"UNIXMICRO"/"UNIXNANO" for numbers.
extern std::string_view TimeFieldFormat;
extern timer::Time (*TimestampFunc)();
extern int64_t DurationFieldUnit;  // nanoseconds; one millisecond
extern std::string_view DurationFieldFormat;  // "float"; also "int", "string"
extern bool DurationFieldInteger;
extern int FloatingPointPrecision;  // -1: shortest
// The value written for an error argument; the error itself by default.
extern Arg (*ErrorMarshalFunc)(const kiv::Error&);
// The JSON writer for other values; no HTML escaping, no trailing newline.
extern Result<std::string> (*InterfaceMarshalFunc)(const AnyValue&);
extern Result<std::string> (*JSONMarshalFunc)(const AnyValue&);
// Receives write failures; when unset they go to standard error.
extern std::function<void(const kiv::Error&)> ErrorHandler;

inline constexpr std::string_view kTimeFormatRFC3339 = "2006-01-02T15:04:05Z07:00";

namespace detail {

// A fresh event from the pool holding "{".
EventData* NewEventData(std::shared_ptr<LevelWriter> w, Level level, bool stack,
                        const CancelContext* ctx, std::shared_ptr<const Hooks> hooks,
                        std::function<void(std::string_view)> done);
// Events idle in the pool (for tests of the recycling rule).
size_t PooledEvents();

inline constexpr size_t kEventBufferSize = 500;
inline constexpr size_t kMaxPooledBuffer = 65536;

}  // namespace detail

}  // namespace kiv::log

#endif  // KIV_LOG_EVENT_H_
