/*
 * Builds one JSON log line at a time in a recycled buffer and hands it to a writer. NewEventData
 * takes a record from a pool guarded by poolMu, or allocates one, and opens the object; the
 * appenders then add members through Encoder. Msg runs the hooks, adds the message, closes and
 * writes the line, and recycles the record before it reports a failure or calls done. Loosely
 * typed values are routed by AppendArgAs to a typed appender or, failing that, to AppendJSONValue.
 * The settings are plain globals, read at each use without a lock.
 */
#include "log/event.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "log/hook.h"
#include "log/internal/json/encoder.h"

namespace kiv::log {

using internal::json::Encoder;

namespace {

timer::Time LocalNow() { return timer::Now(); }

Arg ErrorItself(const kiv::Error& err) { return MakeArg(err); }

Result<std::string> DefaultInterfaceMarshal(const AnyValue& v) {
  if (v.marshal == nullptr) return std::string("null");
  return v.marshal(v.p);
}

// Reads InterfaceMarshalFunc on each call, so replacing that setting also changes what the default
// JSONMarshalFunc does.
Result<std::string> CallInterfaceMarshal(const AnyValue& v) { return InterfaceMarshalFunc(v); }

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, so "Man" gives "TWFu". The casts to uint8_t keep a byte of
// 0x80 or more from sign-extending into its neighbours' bits.
void AppendBase64(std::string& dst, std::string_view b) {
  dst.push_back('"');
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(b[i])) << 16) | (uint32_t(uint8_t(b[i + 1])) << 8) | uint8_t(b[i + 2]);
    for (int s = 18; s >= 0; s -= 6) dst.push_back(kB64[(v >> s) & 63]);
  }
  // One or two bytes are left over. For the single byte 0x4D, v is 0x4D0000, whose top two six-bit
  // groups are 19 and 16, giving "TQ=="; a second byte fills the third character.
  if (size_t rest = b.size() - i; rest > 0) {
    uint32_t v = uint32_t(uint8_t(b[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(b[i + 1])) << 8;
    dst.push_back(kB64[(v >> 18) & 63]);
    dst.push_back(kB64[(v >> 12) & 63]);
    dst.push_back(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    dst.push_back('=');
  }
  dst.push_back('"');
}

// Writes the failure as a string value: the key is already in the buffer, so some value must
// follow it for the line to stay valid JSON.
void AppendMarshalError(std::string& dst, std::string_view msg) {
  std::string text = "marshaling error: ";
  text.append(msg);
  Encoder::AppendString(dst, text);
}

// The JSON writer's form of a value the typed appenders did not take.
void AppendJSONValue(std::string& dst, const Arg& v) {
  switch (v.kind) {
    case Arg::kMissing:
    case Arg::kNullRef:
      Encoder::AppendNil(dst);
      return;
    case Arg::kStr:
      Encoder::AppendString(dst, v.s);
      return;
    case Arg::kBytes:
      AppendBase64(dst, v.s);
      return;
    case Arg::kBool:
      Encoder::AppendBool(dst, v.b);
      return;
    case Arg::kInt:
    case Arg::kInt8:
    case Arg::kInt16:
    case Arg::kInt32:
    case Arg::kInt64:
    case Arg::kDur:
      Encoder::AppendInt(dst, v.i);
      return;
    case Arg::kUint:
    case Arg::kUint8:
    case Arg::kUint16:
    case Arg::kUint32:
    case Arg::kUint64:
      Encoder::AppendUint(dst, v.u);
      return;
    case Arg::kFloat32:
    case Arg::kFloat64:
      // AppendJSONNumber adds nothing when it returns false, so the error text can take the
      // number's place.
      if (!internal::json::AppendJSONNumber(dst, v.f, v.kind == Arg::kFloat32 ? 32 : 64)) {
        std::string text = "json: unsupported value: ";
        text += std::isnan(v.f) ? "NaN" : v.f > 0 ? "+Inf" : "-Inf";
        AppendMarshalError(dst, text);
      }
      return;
    case Arg::kTime:
      dst.push_back('"');
      dst.append(internal::json::FormatTime(v.t, "2006-01-02T15:04:05.999999999Z07:00"));
      dst.push_back('"');
      return;
    case Arg::kField:
      dst.append("{\"Key\":");
      Encoder::AppendString(dst, v.field->Key);
      dst.append(",\"Value\":");
      AppendJSONValue(dst, v.field->Value);
      dst.push_back('}');
      return;
    case Arg::kError:
    case Arg::kSentinel:
      // Error values have no exported members.
      dst.append("{}");
      return;
    case Arg::kStringer:
      Encoder::AppendString(dst, v.stringer.fn(v.stringer.p));
      return;
    case Arg::kObject:
      return;  // handled by the caller
    case Arg::kInterface: {
      // On success the text is appended as it stands, so JSONMarshalFunc must return one complete
      // JSON value.
      auto r = JSONMarshalFunc(v.any);
      if (r) {
        dst.append(*r);
      } else {
        AppendMarshalError(dst, r.error().message());
      }
      return;
    }
  }
}

std::mutex poolMu;
// Created on first use and never deleted, so events logged from static destructors at exit still
// find it. The reserve matches kMaxIdleEvents, so push_back never reallocates under the lock.
std::vector<EventData*>& Pool() {
  static std::vector<EventData*>* pool = [] {
    auto* p = new std::vector<EventData*>();
    p->reserve(64);
    return p;
  }();
  return *pool;
}
constexpr size_t kMaxIdleEvents = 64;

// Drops the writer, hooks and callback first, so an idle record does not keep them alive. The
// caller must not touch e afterwards: it is either freed or open to reuse by another thread.
void PutEvent(EventData* e) {
  e->w.reset();
  e->ch.reset();
  e->done = nullptr;
  // A buffer that grew past the limit is let go, so one huge line does not
  // pin its memory for the life of the process.
  if (e->buf.capacity() > detail::kMaxPooledBuffer) {
    delete e;
    return;
  }
  std::lock_guard lock(poolMu);
  auto& pool = Pool();
  if (pool.size() >= kMaxIdleEvents) {
    delete e;
    return;
  }
  pool.push_back(e);
}

}  // namespace

std::string_view TimestampFieldName = "time";
std::string_view LevelFieldName = "level";
std::string_view MessageFieldName = "message";
std::string_view TimeFieldFormat = kTimeFormatRFC3339;
timer::Time (*TimestampFunc)() = LocalNow;
int64_t DurationFieldUnit = 1'000'000;
std::string_view DurationFieldFormat = "float";
bool DurationFieldInteger = false;
int FloatingPointPrecision = -1;
Arg (*ErrorMarshalFunc)(const kiv::Error&) = ErrorItself;
Result<std::string> (*InterfaceMarshalFunc)(const AnyValue&) = DefaultInterfaceMarshal;
Result<std::string> (*JSONMarshalFunc)(const AnyValue&) = CallInterfaceMarshal;
std::function<void(const kiv::Error&)> ErrorHandler;

namespace detail {

// Every member of a reused record is set again here, because PutEvent leaves level, stack, ctx,
// skipFrame and the old text in place; a new member of EventData needs the same care.
EventData* NewEventData(std::shared_ptr<LevelWriter> w, Level level, bool stack, const CancelContext* ctx,
                        std::shared_ptr<const Hooks> hooks, std::function<void(std::string_view)> done) {
  EventData* e = nullptr;
  {
    std::lock_guard lock(poolMu);
    auto& pool = Pool();
    if (!pool.empty()) {
      e = pool.back();
      pool.pop_back();
    }
  }
  if (e == nullptr) {
    e = new EventData();
    e->buf.reserve(kEventBufferSize);
  }
  // Replaces the previous line but keeps the buffer's capacity. AppendKey sees this brace and
  // leaves out the comma before the first member.
  e->buf.assign(1, '{');
  e->w = std::move(w);
  e->level = level;
  e->stack = stack;
  e->ctx = ctx;
  e->ch = std::move(hooks);
  e->done = std::move(done);
  e->skipFrame = 0;
  return e;
}

size_t PooledEvents() {
  std::lock_guard lock(poolMu);
  return Pool().size();
}

}  // namespace detail

Event& Event::Str(std::string_view key, std::string_view v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendString(d_->buf, v);
  return *this;
}

Event& Event::Bytes(std::string_view key, std::string_view v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendBytes(d_->buf, v);
  return *this;
}

Event& Event::Bool(std::string_view key, bool v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendBool(d_->buf, v);
  return *this;
}

Event& Event::Int(std::string_view key, int64_t v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendInt(d_->buf, v);
  return *this;
}

Event& Event::Uint(std::string_view key, uint64_t v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendUint(d_->buf, v);
  return *this;
}

Event& Event::Float32(std::string_view key, float v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  // The 32 makes the shortest digits those of a float: 0.1f is written 0.1, not
  // 0.10000000149011612.
  Encoder::AppendFloat(d_->buf, v, 32, FloatingPointPrecision);
  return *this;
}

Event& Event::Float64(std::string_view key, double v) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendFloat(d_->buf, v, 64, FloatingPointPrecision);
  return *this;
}

Event& Event::Time(std::string_view key, timer::Time t) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendTime(d_->buf, t, TimeFieldFormat);
  return *this;
}

Event& Event::Dur(std::string_view key, int64_t ns) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  Encoder::AppendDuration(d_->buf, ns, DurationFieldUnit, DurationFieldFormat, DurationFieldInteger,
                          FloatingPointPrecision);
  return *this;
}

Event& Event::Interface(std::string_view key, const Arg& v) {
  if (!d_) return *this;
  if (v.kind == Arg::kObject) return Object(key, v.obj);
  Encoder::AppendKey(d_->buf, key);
  AppendJSONValue(d_->buf, v);
  return *this;
}

// The marshaler appends to this same event, so its members land between the braces. It must not
// call Msg, which would empty the handle before the closing brace is added.
Event& Event::Object(std::string_view key, const LogObjectMarshaler* obj) {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, key);
  if (obj == nullptr) {
    Encoder::AppendNil(d_->buf);
    return *this;
  }
  d_->buf.push_back('{');
  obj->MarshalLogObject(*this);
  d_->buf.push_back('}');
  return *this;
}

// ErrorMarshalFunc decides what stands for the error, and its answer is routed by kind. Errors and
// sentinels are written as their text here, since AppendJSONValue would give an empty object for
// them. A null or missing answer leaves out the key as well.
Event& Event::AnErr(std::string_view key, const kiv::Error* err) {
  if (!d_ || err == nullptr) return *this;
  Arg v = ErrorMarshalFunc(*err);
  switch (v.kind) {
    case Arg::kNullRef:
      return *this;
    case Arg::kMissing:
      return *this;
    case Arg::kStr:
      return Str(key, v.s);
    case Arg::kObject:
      return Object(key, v.obj);
    case Arg::kError:
      return Str(key, v.err->message());
    case Arg::kSentinel:
      return Str(key, v.sentinel->text());
    default:
      return Interface(key, v);
  }
}

Event& Event::Timestamp() {
  if (!d_) return *this;
  Encoder::AppendKey(d_->buf, TimestampFieldName);
  Encoder::AppendTime(d_->buf, TimestampFunc(), TimeFieldFormat);
  return *this;
}

// A kNullRef adds no member here, whereas Interface would write null for it; kMissing does fall
// through to Interface and gives null. field tells a value held in a Field from a bare key/value
// argument.
void Event::AppendArgAs(std::string_view key, const Arg& v, bool field) {
  switch (v.kind) {
    case Arg::kStr:
      Str(key, v.s);
      return;
    case Arg::kBytes:
      Bytes(key, v.s);
      return;
    case Arg::kBool:
      Bool(key, v.b);
      return;
    case Arg::kInt:
    case Arg::kInt64:
      Int(key, v.i);
      return;
    case Arg::kUint:
    case Arg::kUint64:
      Uint(key, v.u);
      return;
    case Arg::kTime:
      Time(key, v.t);
      return;
    case Arg::kDur:
      Dur(key, v.i);
      return;
    case Arg::kFloat64:
      Float64(key, v.f);
      return;
    case Arg::kError:
      AnErr(key, v.err);
      return;
    case Arg::kSentinel: {
      // Wrapped as an Error so that sentinels pass through ErrorMarshalFunc too.
      kiv::Error err(*v.sentinel);
      AnErr(key, &err);
      return;
    }
    case Arg::kNullRef:
      return;
    case Arg::kStringer:
      Str(key, v.stringer.fn(v.stringer.p));
      return;
    default:
      break;
  }
  // The narrower kinds have appenders of their own as key/value arguments;
  // inside a Field they go through the JSON writer, which writes the same text
  // for finite values.
  if (!field) {
    switch (v.kind) {
      case Arg::kInt8:
      case Arg::kInt16:
      case Arg::kInt32:
        Int(key, v.i);
        return;
      case Arg::kUint8:
      case Arg::kUint16:
      case Arg::kUint32:
        Uint(key, v.u);
        return;
      // Float32 follows FloatingPointPrecision, while the JSON writer uses the shortest digits, so
      // the two routes agree as long as that setting is -1.
      case Arg::kFloat32:
        Float32(key, static_cast<float>(v.f));
        return;
      default:
        break;
    }
  }
  Interface(key, v);
}

// Empties this handle alone: a copy of the Event would still point at the recycled record, so no
// copy may be used once Msg has run.
void Event::Msg(std::string_view msg) {
  if (!d_) return;
  EventData* e = d_;
  if (e->ch) {
    for (const auto& h : *e->ch) h->Run(*this, e->level, msg);
  }
  if (!msg.empty()) {
    Encoder::AppendKey(e->buf, MessageFieldName);
    Encoder::AppendString(e->buf, msg);
  }
  // Starts as a success, so a Disabled level or an absent writer is not reported as a failed
  // write.
  Result<size_t> written = size_t{0};
  if (e->level != Disabled) {
    e->buf.append("}\n");
    if (e->w) written = e->w->WriteLevel(e->level, e->buf);
  }
  // Taken out first because PutEvent clears it. Recycling comes before ErrorHandler and done, so a
  // callback that logs can already reuse this record.
  auto done = std::move(e->done);
  d_ = nullptr;
  PutEvent(e);
  if (!written) {
    if (ErrorHandler) {
      ErrorHandler(written.error());
    } else {
      std::string line = "logger: could not write event: ";
      line.append(written.error().message());
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  if (done) done(msg);
}

// For "a", 1, a Field, 5, "c" this writes a:1, then the Field, skips 5 because it is no text, and
// drops "c" for want of a value. A Field is tested before the last-argument check, so it is still
// written at the end of the list.
Event& Event::Fields(std::span<const Arg> args) {
  if (!d_) return *this;
  size_t i = 0;
  while (i < args.size()) {
    const Arg& a = args[i];
    if (a.kind == Arg::kField) {
      AddField(*a.field);
      i += 1;
    } else if (i + 1 == args.size()) {
      break;
    } else if (a.kind == Arg::kStr) {
      const Arg& v = args[i + 1];
      if (v.kind == Arg::kField) {
        AddField(*v.field);  // the key before a Field is dropped
      } else {
        AppendArgAs(a.s, v, false);
      }
      i += 2;
    } else {
      i += 1;
    }
  }
  return *this;
}

Event& Event::AddField(const Field& f) {
  if (!d_) return *this;
  AppendArgAs(f.Key, f.Value, true);
  return *this;
}

}  // namespace kiv::log
