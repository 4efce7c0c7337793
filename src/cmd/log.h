// The tool's own log lines: "YYYY/MM/DD HH:MM:SS message" in local time, one
// per line, on standard error through one process-wide logger.
#ifndef KIV_CMD_LOG_H_
#define KIV_CMD_LOG_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kiv::cmd {

// The line for `message` logged at `when`, newline included.
std::string FormatLogLine(std::time_t when, std::string_view message);

// Writes one line to standard error, or to the sink when one is set.
void Log(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Logs `message` and ends the process with status 1 at once.
[[noreturn]] void Fatal(std::string_view message);

// Tests capture the messages (without the time prefix) here; an empty
// function restores standard error.
void SetLogSink(std::function<void(std::string_view message)> sink);

}  // namespace kiv::cmd

#endif  // KIV_CMD_LOG_H_
