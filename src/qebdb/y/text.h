// Duration and byte-size texts for progress log lines.
#ifndef KIV_QEBDB_Y_TEXT_H_
#define KIV_QEBDB_Y_TEXT_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace kiv::qebdb::y {

// "05s", "02m05s", "01h02m05s" (hours not wrapped).
std::string FixedDuration(std::chrono::nanoseconds d);

// "7 B" below 10 bytes; otherwise the size in the largest binary unit (B,
// KiB, ... EiB) with `precision` decimals: "500.0 B", "1.5 KiB".
std::string IBytesToString(uint64_t size, int precision);

// A duration with unit letters: "0s", "350ms", "1.5µs", "1m2.5s", "2h0m0s".
std::string DurationString(std::chrono::nanoseconds d);

// d rounded to the nearest whole millisecond, halves away from zero.
std::chrono::nanoseconds RoundToMillis(std::chrono::nanoseconds d);

// The canonical dump, 16 bytes a line: an 8-digit hex offset, the bytes in
// hex (an extra blank after the eighth) and the printable characters
// between bars, "." for the others. Empty for no bytes.
std::string HexDump(std::span<const uint8_t> b);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_TEXT_H_
