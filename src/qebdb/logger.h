// The store's logging interface and its default: "vedada " lines on
// standard error with the local date and time and a level word.
#ifndef KIV_QEBDB_LOGGER_H_
#define KIV_QEBDB_LOGGER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kiv::qebdb {

// Formats use fmt syntax; the arguments come type-erased.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debugf(std::string_view format, fmt::format_args args) = 0;
  virtual void Errorf(std::string_view format, fmt::format_args args) = 0;
  virtual void Infof(std::string_view format, fmt::format_args args) = 0;
  virtual void Warningf(std::string_view format, fmt::format_args args) = 0;
};

enum loggingLevel : int {
  DEBUG = 0,
  INFO = 1,
  WARNING = 2,
  ERROR = 3,
};

// A standard line logger: each line is the prefix, the local date and time
// as "YYYY/MM/DD HH:MM:SS ", the message, and a line feed unless the message
// ends in one. A line is handed to the sink whole.
class lineLogger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<std::time_t()>;

  // Writes to standard error.
  explicit lineLogger(std::string prefix);
  lineLogger(std::string prefix, Sink sink, Clock clock = nullptr);

  void Print(std::string_view message);

 private:
  std::string prefix_;
  Sink sink_;
  Clock clock_;
  std::mutex mu_;
};

// Writes an operation's line when its level is at least the logger's.
class defaultLog final : public Logger {
 public:
  // Lines go to standard error with the prefix "vedada ".
  explicit defaultLog(loggingLevel level);
  // Lines go to `out` (embedders, tests).
  defaultLog(loggingLevel level, std::shared_ptr<lineLogger> out);

  void Debugf(std::string_view format, fmt::format_args args) override;
  void Errorf(std::string_view format, fmt::format_args args) override;
  void Infof(std::string_view format, fmt::format_args args) override;
  void Warningf(std::string_view format, fmt::format_args args) override;

 private:
  // The level word is joined to the format before formatting.
  void write(loggingLevel at, std::string_view word, std::string_view format, fmt::format_args args);

  std::shared_ptr<lineLogger> out_;
  loggingLevel level_;
};

// A defaultLog on standard error at `level`.
std::shared_ptr<Logger> defaultLogger(loggingLevel level);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LOGGER_H_
