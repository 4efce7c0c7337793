/*
 * Turns a log call into one stamped line and hands it to a sink. The level methods pass through
 * write, which filters by level and formats, and then Print adds prefix and time. A mutex guards
 * the sink alone.
 */
#include "qebdb/logger.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace kiv::qebdb {

namespace {

void toStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

lineLogger::lineLogger(std::string prefix) : lineLogger(std::move(prefix), toStderr) {}

lineLogger::lineLogger(std::string prefix, Sink sink, Clock clock)
    : prefix_(std::move(prefix)), sink_(std::move(sink)), clock_(std::move(clock)) {}

void lineLogger::Print(std::string_view message) {
  // The clock runs outside the lock, so a custom one must bear concurrent calls, and lines may
  // reach the sink out of time order.
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  // The stamp is 20 characters, which fits the buffer.
  const size_t n = std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line;
  line.reserve(prefix_.size() + n + message.size() + 1);
  line.append(prefix_).append(stamp, n).append(message);
  // An empty message leaves the stamp's trailing space last, so it gets its line feed too.
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  sink_(line);
}

defaultLog::defaultLog(loggingLevel level) : defaultLog(level, std::make_shared<lineLogger>("vedada ")) {}

defaultLog::defaultLog(loggingLevel level, std::shared_ptr<lineLogger> out) : out_(std::move(out)), level_(level) {}

void defaultLog::write(loggingLevel at, std::string_view word, std::string_view format, fmt::format_args args) {
  // A WARNING logger (2) drops INFO (1) and keeps WARNING and ERROR.
  if (level_ > at) return;
  std::string f;
  f.reserve(word.size() + format.size());
  // The level words hold no braces, so joining them leaves the arguments' numbering unchanged.
  f.append(word).append(format);
  std::string message;
  try {
    message = fmt::vformat(f, args);
  } catch (const fmt::format_error& e) {
    // A bad format in a log call must not take the store down.
    message = fmt::format("{}{} (bad log format: {})", word, format, e.what());
  }
  out_->Print(message);
}

void defaultLog::Debugf(std::string_view format, fmt::format_args args) { write(DEBUG, "DEBUG: ", format, args); }
void defaultLog::Errorf(std::string_view format, fmt::format_args args) { write(ERROR, "ERROR: ", format, args); }
void defaultLog::Infof(std::string_view format, fmt::format_args args) { write(INFO, "INFO: ", format, args); }
void defaultLog::Warningf(std::string_view format, fmt::format_args args) {
  write(WARNING, "WARNING: ", format, args);
}

std::shared_ptr<Logger> defaultLogger(loggingLevel level) { return std::make_shared<defaultLog>(level); }

}  // namespace kiv::qebdb
