/*
 * Sends each message, under one mutex, either to the installed function or as a single
 * time-stamped write to standard error.
 */
#include "rpc/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kiv::rpc {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& Out() {
  static std::function<void(std::string_view)> out;
  return out;
}

}  // namespace

void SetLogOutput(std::function<void(std::string_view)> out) {
  std::lock_guard lock(Mu());
  Out() = std::move(out);
}

void LogLine(std::string_view message) {
  std::lock_guard lock(Mu());
  if (Out()) {
    // The lock is held during this call, so the installed function must not log through LogLine
    // itself.
    Out()(message);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}\n", stamp, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kiv::rpc
