/*
 * Durations, byte sizes and raw bytes are turned into text by functions that keep no state. Both
 * duration formats start with the seconds and put larger units in front only when the value
 * reaches them.
 */
#include "qebdb/y/text.h"

#include <cmath>

#include <fmt/format.h>

namespace kiv::qebdb::y {

// Fractions of a second are cut off, not rounded. For 3725s: 3725 % 60 is 5, 62 % 60 is 2 and 3725
// / 3600 is 1, giving "01h02m05s".
std::string FixedDuration(std::chrono::nanoseconds d) {
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  std::string out = fmt::format("{:02d}s", secs % 60);
  if (secs >= 60) out = fmt::format("{:02d}m", (secs / 60) % 60) + out;
  if (secs >= 3600) out = fmt::format("{:02d}h", secs / 3600) + out;
  return out;
}

std::string IBytesToString(uint64_t size, int precision) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Small sizes ignore the precision; returning here also keeps 0 away from the logarithm.
  if (size < 10) return fmt::format("{} B", size);
  const double s = static_cast<double>(size);
  // The exponent is the whole part of the base-1024 logarithm: 1536 gives 1, and 1536 / 1024
  // prints as "1.5 KiB". The clamps keep it inside kUnits.
  int e = static_cast<int>(std::floor(std::log(s) / std::log(1024.0)));
  if (e > 6) e = 6;
  if (e < 0) e = 0;
  const double val = s / std::pow(1024.0, e);
  return fmt::format("{:.{}f} {}", val, precision < 0 ? 0 : precision, kUnits[e]);
}

namespace {

// v / 10^prec with the trailing zeros of the fraction dropped.
std::string fraction(uint64_t v, int prec) {
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  std::string out = std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac == 0) return out;
  // Padding to prec digits keeps leading zeros: 1050 with prec 3 has the fraction 50, written
  // "050" and trimmed to "05", so the result is "1.05" and not "1.5".
  std::string digits = fmt::format("{:0{}d}", frac, prec);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  // The magnitude in 64 unsigned bits holds even the most negative count.
  const uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000'000) {
    out = fraction(u, 3) + "\u00b5s";
  } else if (u < 1000'000'000) {
    out = fraction(u, 6) + "ms";
  } else {
    const uint64_t secs = u / 1000'000'000;
    // Only the part within the minute goes to fraction: 62.5s leaves "2.5s" and then gets "1m" in
    // front. Minutes are written even when 0 once there are hours, as in "2h0m0s".
    out = fraction(u % 60'000'000'000, 9) + "s";
    if (secs >= 60) {
      out = std::to_string((secs / 60) % 60) + "m" + out;
      if (secs >= 3600) out = std::to_string(secs / 3600) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::chrono::nanoseconds RoundToMillis(std::chrono::nanoseconds d) {
  constexpr int64_t ms = 1000'000;
  const int64_t ns = d.count();
  // The remainder takes the sign of ns, so down is ns cut towards zero and the two signs step in
  // opposite directions. 2500000 leaves 500000, which doubled reaches ms, so it becomes 3ms;
  // -500000 becomes -1ms.
  int64_t r = ns % ms;
  int64_t down = ns - r;
  if (ns >= 0) return std::chrono::nanoseconds(r + r < ms ? down : down + ms);
  return std::chrono::nanoseconds(-(r + r) < ms ? down : down - ms);
}

std::string HexDump(std::span<const uint8_t> b) {
  std::string out;
  for (size_t line = 0; line < b.size(); line += 16) {
    out += fmt::format("{:08x}  ", line);
    std::string chars;
    for (size_t i = 0; i < 16; ++i) {
      if (line + i < b.size()) {
        const uint8_t c = b[line + i];
        out += fmt::format("{:02x} ", c);
        chars += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
      } else {
        // Three blanks stand for each missing byte, so the bars of a short last line align with
        // those above.
        out += "   ";
      }
      if (i == 7) out += ' ';
    }
    out += " |" + chars + "|\n";
  }
  return out;
}

}  // namespace kiv::qebdb::y
