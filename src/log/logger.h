// Logger: the libraries' logging interface, its JSON-lines implementation,
// the shared no-op logger and the builder of derived loggers (Context).
#ifndef KIV_LOG_LOGGER_H_
#define KIV_LOG_LOGGER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "log/arg.h"
#include "log/event.h"
#include "log/hook.h"
#include "log/level.h"
#include "log/writer.h"

namespace kiv::log {

class Context;
class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

class Logger {
 public:
  virtual ~Logger() = default;

  virtual void Crit(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual void Debug(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event DebugEvent() = 0;
  // `level` in the standard structured numbering (debug -4, info 0, ...).
  virtual bool Enabled(const CancelContext* ctx, int level) = 0;
  virtual Event Err(const kiv::Error* err) = 0;
  virtual void Error(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event ErrorEvent() = 0;
  // Logs, then ends the process with status 1.
  virtual void Fatal(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event FatalEvent() = 0;
  virtual log::Level GetLevel() const = 0;
  virtual LoggerPtr Hook(std::span<const std::shared_ptr<log::Hook>> hooks) = 0;
  virtual void Info(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event InfoEvent() = 0;
  virtual bool IsZero() const = 0;
  virtual LoggerPtr Level(log::Level level) = 0;
  virtual void Log(log::Level level, std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event LogEvent() = 0;
  // A logger whose every line carries the given key/value arguments.
  virtual LoggerPtr New(std::span<const Arg> ctx) = 0;
  virtual LoggerPtr Output(std::shared_ptr<Writer> w) = 0;
  // Logs, then stops the process as a panic does.
  virtual void Panic(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event PanicEvent() = 0;
  // The values' texts separated by spaces, at debug.
  virtual void Print(std::span<const Arg> values) = 0;
  // Each "{}" of `format` takes the next value's text, at debug.
  virtual void Printf(std::string_view format, std::span<const Arg> values) = 0;
  // Runs `fn`; an exception leaving it is logged at panic and rethrown.
  virtual void RecoverAndPanic(const std::function<void()>& fn) = 0;
  virtual LoggerPtr Sample(std::shared_ptr<Sampler> s) = 0;
  // Loggers never change once built: a valid level text still fails, and
  // Level derives a logger with another level.
  virtual Result<void> SetLogLevel(std::string_view level) = 0;
  virtual void Trace(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event TraceEvent() = 0;
  virtual void Verbo(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual void Warn(std::string_view msg, std::span<const Arg> ctx) = 0;
  virtual Event WarnEvent() = 0;
  virtual Context With() = 0;
  virtual Event WithLevel(log::Level level) = 0;
  // Logs `p` (less one trailing newline) as a message without a level;
  // always reports every byte written.
  virtual Result<size_t> Write(std::string_view p) = 0;

  // Key/value forms of the message operations.
#define KIV_LOG_KV_FORM(Op)                                \
  template <class... A>                                    \
  void Op(std::string_view msg, const A&... a) {           \
    const std::array<Arg, sizeof...(A)> arr{MakeArg(a)...}; \
    Op(msg, std::span<const Arg>(arr));                    \
  }
  KIV_LOG_KV_FORM(Crit)
  KIV_LOG_KV_FORM(Debug)
  KIV_LOG_KV_FORM(Error)
  KIV_LOG_KV_FORM(Fatal)
  KIV_LOG_KV_FORM(Info)
  KIV_LOG_KV_FORM(Panic)
  KIV_LOG_KV_FORM(Trace)
  KIV_LOG_KV_FORM(Verbo)
  KIV_LOG_KV_FORM(Warn)
#undef KIV_LOG_KV_FORM
};

#define KIV_LOG_USING_KV_FORMS \
  using Logger::Crit;          \
  using Logger::Debug;         \
  using Logger::Error;         \
  using Logger::Fatal;         \
  using Logger::Info;          \
  using Logger::Panic;         \
  using Logger::Trace;         \
  using Logger::Verbo;         \
  using Logger::Warn;

// The JSON-lines logger. Never changed once built; derivations make new ones.
class logger final : public Logger, public std::enable_shared_from_this<logger> {
 public:
  logger() = default;
  KIV_LOG_USING_KV_FORMS

  std::shared_ptr<LevelWriter> w;
  log::Level level = DebugLevel;
  std::shared_ptr<Sampler> sampler;
  // Pre-encoded members: empty, or "{" and members without the closing brace.
  std::string context;
  std::shared_ptr<const Hooks> hooks;
  bool stack = false;
  const CancelContext* ctx = nullptr;

  void Crit(std::string_view msg, std::span<const Arg> ctx) override;
  void Debug(std::string_view msg, std::span<const Arg> ctx) override;
  Event DebugEvent() override;
  bool Enabled(const CancelContext* ctx, int level) override;
  Event Err(const kiv::Error* err) override;
  void Error(std::string_view msg, std::span<const Arg> ctx) override;
  Event ErrorEvent() override;
  void Fatal(std::string_view msg, std::span<const Arg> ctx) override;
  Event FatalEvent() override;
  log::Level GetLevel() const override { return level; }
  LoggerPtr Hook(std::span<const std::shared_ptr<log::Hook>> hooks) override;
  void Info(std::string_view msg, std::span<const Arg> ctx) override;
  Event InfoEvent() override;
  bool IsZero() const override { return w == nullptr; }
  LoggerPtr Level(log::Level level) override;
  void Log(log::Level level, std::string_view msg, std::span<const Arg> ctx) override;
  Event LogEvent() override;
  LoggerPtr New(std::span<const Arg> ctx) override;
  LoggerPtr Output(std::shared_ptr<Writer> w) override;
  void Panic(std::string_view msg, std::span<const Arg> ctx) override;
  Event PanicEvent() override;
  void Print(std::span<const Arg> values) override;
  void Printf(std::string_view format, std::span<const Arg> values) override;
  void RecoverAndPanic(const std::function<void()>& fn) override;
  LoggerPtr Sample(std::shared_ptr<Sampler> s) override;
  Result<void> SetLogLevel(std::string_view level) override;
  void Trace(std::string_view msg, std::span<const Arg> ctx) override;
  Event TraceEvent() override;
  void Verbo(std::string_view msg, std::span<const Arg> ctx) override;
  void Warn(std::string_view msg, std::span<const Arg> ctx) override;
  Event WarnEvent() override;
  Context With() override;
  Event WithLevel(log::Level level) override;
  Result<size_t> Write(std::string_view p) override;

  // The level test: writer present, at or above this logger's level and the
  // global level, and kept by the sampler unless sampling is switched off.
  bool should(log::Level l) const;
  Event newEvent(log::Level l, std::function<void(std::string_view)> done);

 private:
  void logArgs(log::Level l, std::string_view msg, std::span<const Arg> ctx);
};

// A new logger over `w`: level trace, no context, hooks or sampler.
std::shared_ptr<logger> New(std::shared_ptr<LevelWriter> w);
// Plain byte writers are wrapped in LevelWriterAdapter.
std::shared_ptr<logger> New(std::shared_ptr<Writer> w);

// Builds a derived logger.
class Context {
 public:
  explicit Context(logger l) : l_(std::move(l)) {}

  Context& Str(std::string_view key, std::string_view v);
  Context& Int(std::string_view key, int64_t v);
  Context& Fields(std::span<const Arg> args);
  // Adds a timestamp hook: every line gets the time member.
  Context& Timestamp();
  Context& Stack();
  Context& Caller();
  // Drops the context members.
  Context& Reset();
  LoggerPtr Logger() const;

 private:
  logger l_;
};

// The no-op logger: writes nothing, creates no event.
class noopLogger final : public Logger {
 public:
  KIV_LOG_USING_KV_FORMS
  void Crit(std::string_view, std::span<const Arg>) override {}
  void Debug(std::string_view, std::span<const Arg>) override {}
  Event DebugEvent() override { return {}; }
  bool Enabled(const CancelContext*, int) override { return false; }
  Event Err(const kiv::Error*) override { return {}; }
  void Error(std::string_view, std::span<const Arg>) override {}
  Event ErrorEvent() override { return {}; }
  void Fatal(std::string_view, std::span<const Arg>) override {}
  Event FatalEvent() override { return {}; }
  log::Level GetLevel() const override { return Disabled; }
  LoggerPtr Hook(std::span<const std::shared_ptr<log::Hook>>) override;
  void Info(std::string_view, std::span<const Arg>) override {}
  Event InfoEvent() override { return {}; }
  bool IsZero() const override { return true; }
  LoggerPtr Level(log::Level) override;
  void Log(log::Level, std::string_view, std::span<const Arg>) override {}
  Event LogEvent() override { return {}; }
  LoggerPtr New(std::span<const Arg>) override;
  LoggerPtr Output(std::shared_ptr<Writer>) override;
  void Panic(std::string_view, std::span<const Arg>) override {}
  Event PanicEvent() override { return {}; }
  void Print(std::span<const Arg>) override {}
  void Printf(std::string_view, std::span<const Arg>) override {}
  void RecoverAndPanic(const std::function<void()>& fn) override { fn(); }
  LoggerPtr Sample(std::shared_ptr<Sampler>) override;
  Result<void> SetLogLevel(std::string_view) override { return {}; }
  void Trace(std::string_view, std::span<const Arg>) override {}
  Event TraceEvent() override { return {}; }
  void Verbo(std::string_view, std::span<const Arg>) override {}
  void Warn(std::string_view, std::span<const Arg>) override {}
  Event WarnEvent() override { return {}; }
  Context With() override;
  Event WithLevel(log::Level) override { return {}; }
  Result<size_t> Write(std::string_view p) override { return p.size(); }
};

// Process-wide settings.
extern LoggerPtr noopSingleton;
extern LoggerPtr disabledLogger;
// JSON lines on standard error, level info, a time member on every line.
extern LoggerPtr defaultLogger;
// Events below this level are dropped by every logger (atomic; debug).
extern std::atomic<int32_t> gLevel;
// Samplers are bypassed while this holds exactly 1.
extern std::atomic<int32_t> disableSampling;

void SetGlobalLevel(log::Level l);
log::Level GlobalLevel();

// The start-up logger's shape over any writer: level info, a timestamp hook,
// an empty context.
LoggerPtr NewStartupLogger(std::shared_ptr<LevelWriter> w);

// The text of one argument as Print shows it.
std::string ArgText(const Arg& a);

void Init();

}  // namespace kiv::log

#endif  // KIV_LOG_LOGGER_H_
