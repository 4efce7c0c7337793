/*
 * Turns each store log call into one platform log line: the level methods share line(), which
 * formats the message and adds the namespace.
 */
#include "database/qebdb/vedada_logger.h"

#include "log/log.h"

namespace kiv::database::qebdb {

std::string vedadaLogger::line(std::string_view format, fmt::format_args args) const {
  std::string msg;
  try {
    msg = fmt::vformat(format, args);
  } catch (const fmt::format_error&) {
    // A faulty store format must not take the process down with it.
    msg = std::string(format);
  }
  // The message goes in as an argument, not as format text, so braces left in it by the fallback
  // print unchanged.
  return fmt::format("[{}] {}", namespace_, msg);
}

void vedadaLogger::Debugf(std::string_view format, fmt::format_args args) { log::Debug(line(format, args)); }
void vedadaLogger::Errorf(std::string_view format, fmt::format_args args) { log::Error(line(format, args)); }
void vedadaLogger::Infof(std::string_view format, fmt::format_args args) { log::Info(line(format, args)); }
void vedadaLogger::Warningf(std::string_view format, fmt::format_args args) { log::Warn(line(format, args)); }

}  // namespace kiv::database::qebdb
