// Duration and byte-size texts for progress log lines.
#ifndef KIV_QEBDB_Y_TEXT_H_
#define KIV_QEBDB_Y_TEXT_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace kiv::qebdb::y {

// "05s", "02m05s", "01h02m05s" (hours not wrapped).
std::string FixedDuration(std::chrono::nanoseconds d);

// "7 B" below 10 bytes; otherwise the size in the largest binary unit (B,
// KiB, ... EiB) with `precision` decimals: "500.0 B", "1.5 KiB".
std::string IBytesToString(uint64_t size, int precision);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_TEXT_H_
