/*
 * Prints a fatal message as one line and ends the process, which is where Check and AssertFailed
 * lead, and builds wrapped error texts.
 */
#include "qebdb/y/fail.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace kiv::qebdb::y {

void Fatal(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}", stamp, text);
  // Callers may pass text with or without its own newline.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // No static destructors: other tasks may still be running.
  _exit(1);
}

Error Wrap(const Error& err, std::string_view msg) {
  return Error::New(fmt::format("{} err: {}", msg, err.message()));
}

// The empty message leaves " err: ...", hence two spaces after the time.
void Check(const Error& err) { Fatal(Wrap(err, "").message()); }

void AssertFailed() { Fatal("Assert failed"); }

}  // namespace kiv::qebdb::y
