#include "qebdb/y/text.h"

#include <cmath>

#include <fmt/format.h>

namespace kiv::qebdb::y {

std::string FixedDuration(std::chrono::nanoseconds d) {
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  std::string out = fmt::format("{:02d}s", secs % 60);
  if (secs >= 60) out = fmt::format("{:02d}m", (secs / 60) % 60) + out;
  if (secs >= 3600) out = fmt::format("{:02d}h", secs / 3600) + out;
  return out;
}

std::string IBytesToString(uint64_t size, int precision) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (size < 10) return fmt::format("{} B", size);
  const double s = static_cast<double>(size);
  int e = static_cast<int>(std::floor(std::log(s) / std::log(1024.0)));
  if (e > 6) e = 6;
  if (e < 0) e = 0;
  const double val = s / std::pow(1024.0, e);
  return fmt::format("{:.{}f} {}", val, precision < 0 ? 0 : precision, kUnits[e]);
}

}  // namespace kiv::qebdb::y
