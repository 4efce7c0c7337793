/*
 * Puts the local time before a message and writes it to standard error, or hands the bare message
 * to the sink if one is set. Fatal logs the same way before it ends the process.
 */
#include "cmd/log.h"

#include <cstdio>
#include <cstdlib>

namespace kiv::cmd {
namespace {

// Built on first use, so logging works even during static initialization.
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

std::string FormatLogLine(std::time_t when, std::string_view message) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char prefix[32];
  // The prefix takes 20 characters and a terminator, well within the buffer.
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(prefix, n);
  line.append(message);
  line.push_back('\n');
  return line;
}

void Log(std::string_view message) {
  if (Sink()) {
    Sink()(message);
    return;
  }
  std::string line = FormatLogLine(std::time(nullptr), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Fatal(std::string_view message) {
  Log(message);
  // _Exit runs no destructors or exit handlers and may leave buffered output unwritten, hence the
  // flush by hand.
  std::fflush(stdout);
  std::_Exit(1);
}

void SetLogSink(std::function<void(std::string_view)> sink) { Sink() = std::move(sink); }

}  // namespace kiv::cmd
