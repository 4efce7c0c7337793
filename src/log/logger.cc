/*
 * Decides which log lines are wanted and assembles them as JSON. The level methods lead to
 * newEvent, which applies should, then writes the level and the logger's pre-encoded context into
 * an event; the caller adds arguments, and Msg finishes the line. Deriving a logger copies it and
 * changes the copy, so loggers already in use keep their behavior. Context works on a private
 * logger in the same way and hands out copies. Init has to run before the default and no-op
 * loggers are used, since their pointers are null until then.
 */
#include "log/logger.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "errors/panic.h"
#include "log/internal/json/encoder.h"

namespace kiv::log {

using internal::json::Encoder;

LoggerPtr noopSingleton;
LoggerPtr disabledLogger;
LoggerPtr defaultLogger;
// A process-wide floor that applies in addition to each logger's own level; the stricter one wins.
std::atomic<int32_t> gLevel{0};
// The value 1 bypasses samplers; with others they stay in use.
std::atomic<int32_t> disableSampling{0};

void SetGlobalLevel(log::Level l) { gLevel.store(l.value()); }
log::Level GlobalLevel() { return log::Level(static_cast<int8_t>(gLevel.load())); }

namespace {

// Maps the standard structured numbering onto ours.
log::Level FromStructured(int s) {
  // Each bound is the top of its range, so in-between numbers go to the higher level: -3 is info,
  // 1 is warn and 5 is error.
  if (s <= -8) return TraceLevel;
  if (s <= -4) return DebugLevel;
  if (s <= 0) return InfoLevel;
  if (s <= 4) return WarnLevel;
  if (s <= 8) return ErrorLevel;
  return FatalLevel;
}

// The copy shares the hook list with its source, so a list in use must be replaced, not appended
// to. A field added to logger has to be copied here and in With.
std::shared_ptr<logger> Copy(const logger& l) {
  auto c = std::make_shared<logger>();
  c->w = l.w;
  c->level = l.level;
  c->sampler = l.sampler;
  c->context = l.context;
  c->hooks = l.hooks;
  c->stack = l.stack;
  c->ctx = l.ctx;
  return c;
}

// Appends key/value arguments to a pre-encoded context through a scratch
// event, so context members are encoded exactly as event members are.
void AppendContextArgs(std::string& context, std::span<const Arg> args) {
  // The scratch event has no writer and no level, so its buffer holds just the opening brace plus
  // what Fields adds.
  EventData* d = detail::NewEventData(nullptr, NoLevel, false, nullptr, nullptr, nullptr);
  Event e(d);
  e.Fields(args);
  // A length of one means that no argument produced a member, and the context stays as it is.
  // Otherwise the scratch brace is skipped and a comma joins the parts: {"a":1 and {"b":2 become
  // {"a":1,"b":2. The context keeps its opening brace and has no closing one.
  if (d->buf.size() > 1) {
    if (context.empty()) context.push_back('{');
    if (context.size() > 1) context.push_back(',');
    context.append(d->buf, 1, std::string::npos);
  }
  // Recycle the scratch event without writing it.
  d->level = Disabled;
  e.Msg("");
}

}  // namespace

std::shared_ptr<logger> New(std::shared_ptr<LevelWriter> w) {
  auto l = std::make_shared<logger>();
  l->w = std::move(w);
  l->level = TraceLevel;
  return l;
}

std::shared_ptr<logger> New(std::shared_ptr<Writer> w) {
  // Wrapping a null writer would hide it behind a valid adapter, and should could no longer
  // recognize a logger without output.
  if (!w) return log::New(std::shared_ptr<LevelWriter>());
  // A writer that understands levels is used directly, so that it goes on receiving them.
  if (auto lw = std::dynamic_pointer_cast<LevelWriter>(w)) return log::New(lw);
  return log::New(std::shared_ptr<LevelWriter>(std::make_shared<LevelWriterAdapter>(std::move(w))));
}

bool logger::should(log::Level l) const {
  if (!w) return false;
  if (l < level) return false;
  if (l.value() < gLevel.load(std::memory_order_relaxed)) return false;
  // The sampler comes last, so lines dropped by level do not count toward its decisions.
  if (sampler && disableSampling.load(std::memory_order_relaxed) != 1) return sampler->Sample(l);
  return true;
}

Event logger::newEvent(log::Level l, std::function<void(std::string_view)> done) {
  if (!should(l)) {
    // The callback runs for a dropped line too, because fatal and panic events must have their
    // effect whether or not they are logged. The message is not known yet, so it gets an empty
    // text.
    if (done) done("");
    return {};
  }
  EventData* d = detail::NewEventData(w, l, stack, ctx, hooks, std::move(done));
  if (l != NoLevel && !LevelFieldName.empty()) {
    Encoder::AppendKey(d->buf, LevelFieldName);
    Encoder::AppendString(d->buf, LevelFieldMarshalFunc(l));
  }
  // A context of one byte is a bare brace without members.
  if (context.size() > 1) {
    std::string_view rest = context;
    if (rest.front() == '{') rest.remove_prefix(1);
    // The comma is needed only if a level member was written; for NoLevel the context follows the
    // brace directly.
    if (d->buf.size() > 1) d->buf.push_back(',');
    d->buf.append(rest);
  }
  return Event(d);
}

void logger::logArgs(log::Level l, std::string_view msg, std::span<const Arg> args) {
  Event e = newEvent(l, nullptr);
  // Leaves before Fields, so a dropped line costs no encoding.
  if (!e) return;
  e.Fields(args);
  e.Msg(msg);
}

void logger::Crit(std::string_view msg, std::span<const Arg> args) { logArgs(FatalLevel, msg, args); }
void logger::Debug(std::string_view msg, std::span<const Arg> args) { logArgs(DebugLevel, msg, args); }
void logger::Info(std::string_view msg, std::span<const Arg> args) { logArgs(InfoLevel, msg, args); }
void logger::Warn(std::string_view msg, std::span<const Arg> args) { logArgs(WarnLevel, msg, args); }
void logger::Error(std::string_view msg, std::span<const Arg> args) { logArgs(ErrorLevel, msg, args); }
void logger::Trace(std::string_view msg, std::span<const Arg> args) { logArgs(TraceLevel, msg, args); }
void logger::Verbo(std::string_view msg, std::span<const Arg> args) { logArgs(TraceLevel, msg, args); }
void logger::Log(log::Level l, std::string_view msg, std::span<const Arg> args) { logArgs(l, msg, args); }

void logger::Fatal(std::string_view msg, std::span<const Arg> args) {
  Event e = FatalEvent();
  e.Fields(args);
  e.Msg(msg);
  std::exit(1);  // also when the level test dropped the line
}

void logger::Panic(std::string_view msg, std::span<const Arg> args) {
  Event e = PanicEvent();
  e.Fields(args);
  e.Msg(msg);
  kiv::Panic(msg);
}

Event logger::DebugEvent() { return newEvent(DebugLevel, nullptr); }
Event logger::InfoEvent() { return newEvent(InfoLevel, nullptr); }
Event logger::WarnEvent() { return newEvent(WarnLevel, nullptr); }
Event logger::ErrorEvent() { return newEvent(ErrorLevel, nullptr); }
Event logger::TraceEvent() { return newEvent(TraceLevel, nullptr); }
Event logger::FatalEvent() {
  // When the line is filtered out, newEvent runs this at once, so the process ends inside this
  // call and no event is returned.
  return newEvent(FatalLevel, [](std::string_view) { std::exit(1); });
}
Event logger::PanicEvent() {
  return newEvent(PanicLevel, [](std::string_view msg) { kiv::Panic(msg); });
}
Event logger::LogEvent() { return newEvent(NoLevel, nullptr); }
Event logger::WithLevel(log::Level l) {
  // Disabled is numerically above the named levels and would pass should, so it has to be turned
  // away here.
  if (l == Disabled) return {};
  return newEvent(l, nullptr);
}

Event logger::Err(const kiv::Error* err) {
  // Without an error this is an info line, and AnErr adds no member to it.
  Event e = newEvent(err ? ErrorLevel : InfoLevel, nullptr);
  e.AnErr("error", err);
  return e;
}

// This goes through the sampler as well, so asking can use up one of its samples.
bool logger::Enabled(const CancelContext*, int s) { return should(FromStructured(s)); }

LoggerPtr logger::Hook(std::span<const std::shared_ptr<log::Hook>> add) {
  auto c = Copy(*this);
  auto hs = std::make_shared<Hooks>();
  // Builds a new list because the old one may be shared with other loggers; existing hooks keep
  // running before the added ones.
  if (hooks) *hs = *hooks;
  hs->insert(hs->end(), add.begin(), add.end());
  c->hooks = std::move(hs);
  return c;
}

LoggerPtr logger::Level(log::Level l) {
  auto c = Copy(*this);
  // Replaces the level and does not combine it with the old one, so a derived logger may be more
  // talkative than its parent, down to the global level.
  c->level = l;
  return c;
}

LoggerPtr logger::New(std::span<const Arg> args) {
  auto c = Copy(*this);
  // The arguments are encoded once here; later events just copy the bytes.
  AppendContextArgs(c->context, args);
  return c;
}

LoggerPtr logger::Output(std::shared_ptr<Writer> out) {
  auto c = Copy(*this);
  // Goes through New for its null check and adapter, and takes only the resulting writer.
  c->w = log::New(std::move(out))->w;
  return c;
}

LoggerPtr logger::Sample(std::shared_ptr<Sampler> s) {
  auto c = Copy(*this);
  c->sampler = std::move(s);
  return c;
}

Result<void> logger::SetLogLevel(std::string_view text) {
  // Bad text is reported as a parse error first; valid text fails as well, and the level stays
  // unchanged in both cases.
  auto l = ParseLevel(text);
  if (!l) return Fail(l.error());
  return Fail(Errorf("log: a logger's level is fixed; derive one with Level"));
}

void logger::Print(std::span<const Arg> values) {
  Event e = newEvent(DebugLevel, nullptr);
  if (!e) return;
  std::string msg;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) msg.push_back(' ');
    msg += ArgText(values[i]);
  }
  e.Msg(msg);
}

void logger::Printf(std::string_view format, std::span<const Arg> values) {
  Event e = newEvent(DebugLevel, nullptr);
  if (!e) return;
  std::string msg;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // Only an empty pair of braces is a placeholder; other braces are copied. With the single
    // value 1, "x={} y={}" becomes "x=1 y=%!(MISSING)", and surplus values are ignored.
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      msg += next < values.size() ? ArgText(values[next++]) : std::string("%!(MISSING)");
      ++i;
    } else {
      msg.push_back(format[i]);
    }
  }
  e.Msg(msg);
}

void logger::RecoverAndPanic(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& ex) {
    // Uses no callback, unlike PanicEvent, which would start a new panic inside Msg and keep the
    // original exception from being rethrown.
    Event e = newEvent(PanicLevel, nullptr);
    e.Msg(ex.what());
    throw;
  } catch (...) {
    Event e = newEvent(PanicLevel, nullptr);
    e.Msg("unknown exception");
    throw;
  }
}

Context logger::With() {
  logger copy;
  copy.w = w;
  copy.level = level;
  copy.sampler = sampler;
  copy.context = context;
  copy.hooks = hooks;
  copy.stack = stack;
  copy.ctx = ctx;
  return Context(std::move(copy));
}

Result<size_t> logger::Write(std::string_view p) {
  // Taken before the newline is trimmed, and returned for dropped lines too, so the caller sees a
  // complete write.
  size_t n = p.size();
  // Event output ends in its own newline; a single trailing one is removed, further ones stay in
  // the message.
  if (!p.empty() && p.back() == '\n') p.remove_suffix(1);
  Event e = newEvent(NoLevel, nullptr);
  if (e) {
    e.data()->skipFrame++;
    e.Msg(p);
  }
  return n;
}

// Context.

Context& Context::Str(std::string_view key, std::string_view v) {
  // The arguments may refer to the caller's text, which is enough because they are encoded before
  // this returns.
  const Arg args[] = {MakeArg(key), MakeArg(v)};
  AppendContextArgs(l_.context, args);
  return *this;
}

Context& Context::Int(std::string_view key, int64_t v) {
  const Arg args[] = {MakeArg(key), MakeArg(v)};
  AppendContextArgs(l_.context, args);
  return *this;
}

Context& Context::Fields(std::span<const Arg> args) {
  AppendContextArgs(l_.context, args);
  return *this;
}

Context& Context::Timestamp() {
  // A hook is used and not an encoded member, because the time has to be that of each event and
  // not that of building the context. Calling this twice installs two hooks.
  auto hs = std::make_shared<Hooks>();
  if (l_.hooks) *hs = *l_.hooks;
  hs->push_back(std::make_shared<timestampHook>());
  l_.hooks = std::move(hs);
  return *this;
}

Context& Context::Stack() {
  l_.stack = true;
  return *this;
}

Context& Context::Caller() { return *this; }

Context& Context::Reset() {
  // Clears the encoded members; hooks, including the one from Timestamp, and the stack flag
  // remain.
  l_.context.clear();
  return *this;
}

// Returns a copy, so the context can be extended further without changing loggers it has already
// given out.
LoggerPtr Context::Logger() const { return Copy(l_); }

// No-op logger.

LoggerPtr noopLogger::Hook(std::span<const std::shared_ptr<log::Hook>>) { return noopSingleton; }
// Deriving from the no-op logger gives the shared instance again, which exists once Init has run.
LoggerPtr noopLogger::Level(log::Level) { return noopSingleton; }
LoggerPtr noopLogger::New(std::span<const Arg>) { return noopSingleton; }
LoggerPtr noopLogger::Output(std::shared_ptr<Writer>) { return noopSingleton; }
LoggerPtr noopLogger::Sample(std::shared_ptr<Sampler>) { return noopSingleton; }
// The default-constructed logger has no writer, so whatever is built from this context drops its
// events.
Context noopLogger::With() { return Context(logger()); }

std::string ArgText(const Arg& a) {
  std::string out;
  switch (a.kind) {
    case Arg::kMissing:
    case Arg::kNullRef:
      return "<nil>";
    case Arg::kStr:
    case Arg::kBytes:
      return std::string(a.s);
    case Arg::kBool:
      return a.b ? "true" : "false";
    case Arg::kInt:
    case Arg::kInt8:
    case Arg::kInt16:
    case Arg::kInt32:
    case Arg::kInt64:
      return std::to_string(a.i);
    case Arg::kUint:
    case Arg::kUint8:
    case Arg::kUint16:
    case Arg::kUint32:
    case Arg::kUint64:
      return std::to_string(a.u);
    case Arg::kFloat32:
    case Arg::kFloat64:
      Encoder::AppendFloat(out, a.f, a.kind == Arg::kFloat32 ? 32 : 64, -1);
      // Non-finite values come back as quoted JSON strings; here the quotes are cut off, turning
      // the five characters of "NaN" into three.
      if (out.front() == '"') out = out.substr(1, out.size() - 2);
      return out;
    case Arg::kTime:
      return internal::json::FormatTime(a.t, kTimeFormatRFC3339);
    case Arg::kDur:
      return internal::json::DurationString(a.i);
    case Arg::kField:
      return std::string(a.field->Key) + "=" + ArgText(a.field->Value);
    case Arg::kError:
      return std::string(a.err->message());
    case Arg::kSentinel:
      return std::string(a.sentinel->text());
    case Arg::kStringer:
      return a.stringer.fn(a.stringer.p);
    case Arg::kObject:
    case Arg::kInterface: {
      EventData* d = detail::NewEventData(nullptr, NoLevel, false, nullptr, nullptr, nullptr);
      Event e(d);
      e.Interface("v", a);
      // The text is copied out before Msg, which recycles the event and its buffer.
      out = d->buf.substr(5);  // after {"v":
      d->level = Disabled;
      e.Msg("");
      return out;
    }
  }
  return out;
}

LoggerPtr NewStartupLogger(std::shared_ptr<LevelWriter> w) {
  auto base = log::New(std::move(w));
  Context c = base->With();
  // The cast is needed to reach the context field, which the interface pointer does not offer.
  auto l = std::static_pointer_cast<logger>(c.Timestamp().Logger());
  // The context starts as "{" in a buffer sized for a line.
  l->context.reserve(detail::kEventBufferSize);
  l->context.assign(1, '{');
  return l->Level(InfoLevel);
}

namespace {

// 128-bit PCG with the DXSM output function.
class PCG {
 public:
  PCG(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}
  uint64_t Uint64() {
    constexpr unsigned __int128 mul =
        (static_cast<unsigned __int128>(2549297995355413924ull) << 64) | 4865540595714422341ull;
    constexpr unsigned __int128 inc =
        (static_cast<unsigned __int128>(6364136223846793005ull) << 64) | 1442695040888963407ull;
    unsigned __int128 s = (static_cast<unsigned __int128>(hi_) << 64) | lo_;
    // Unsigned 128-bit arithmetic wraps, which is the modulus the generator relies on.
    s = s * mul + inc;
    hi_ = static_cast<uint64_t>(s >> 64);
    lo_ = static_cast<uint64_t>(s);
    uint64_t hi = hi_;
    hi ^= hi >> 32;
    hi *= 0xda942042e4dd58b5ull;
    hi ^= hi >> 48;
    // Setting the lowest bit makes the factor odd, so the multiplication can be inverted and loses
    // none of the mixed bits.
    hi *= (lo_ | 1);
    return hi;
  }

 private:
  uint64_t hi_, lo_;
};

// The generator has no lock of its own, so mu must be held around any use of rng, which is null
// until Init.
struct lockedRand {
  std::mutex mu;
  std::unique_ptr<PCG> rng;
};
lockedRand globalRand;

}  // namespace

// The bridge to a standard structured logger; this system has none of its
// own, so it points at the default logger.
struct slogLogger {
  LoggerPtr inner;
};
std::atomic<slogLogger*> defaultSlogLogger{nullptr};

void Init() {
  // Zero is debug, so trace lines stay off in the whole process until this is lowered.
  gLevel.store(0);
  disableSampling.store(0);
  defaultLogger = NewStartupLogger(std::make_shared<LevelWriterAdapter>(std::make_shared<FileWriter>(2)));

  uint8_t seed[8] = {};
  // RAND_bytes returns 1 on success; otherwise the seed cannot be relied on and start-up stops.
  if (RAND_bytes(seed, sizeof(seed)) != 1) Panic("log: the random source failed");
  uint64_t s = 0;
  // Puts seed[0] in the lowest byte whatever the machine's byte order: bytes 1, 2 and then zeros
  // give 0x0201.
  for (int i = 7; i >= 0; --i) s = (s << 8) | seed[i];
  {
    std::lock_guard lock(globalRand.mu);
    globalRand.rng = std::make_unique<PCG>(s, s);
  }

  noopSingleton = std::make_shared<noopLogger>();
  disabledLogger = noopSingleton;
  // Static, because the global pointer keeps referring to it after Init returns. The pointer is
  // stored last, so on the first run whoever sees it set also finds inner filled in.
  static slogLogger bridge;
  bridge.inner = defaultLogger;
  defaultSlogLogger.store(&bridge);
}

}  // namespace kiv::log
