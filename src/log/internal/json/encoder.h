// JSON value encoders of the logger: each appends one value to a byte buffer.
#ifndef KIV_LOG_INTERNAL_JSON_ENCODER_H_
#define KIV_LOG_INTERNAL_JSON_ENCODER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "timer/time.h"

namespace kiv::log::internal::json {

// true for the bytes that go into a JSON string unchanged; filled by Init.
extern std::array<bool, 256> noEscapeTable;

struct Encoder {
  // A JSON string; invalid UTF-8 bytes become \ufffd. No HTML escaping.
  static void AppendString(std::string& dst, std::string_view s);
  static void AppendBytes(std::string& dst, std::string_view b) { AppendString(dst, b); }
  static void AppendKey(std::string& dst, std::string_view key);
  static void AppendBool(std::string& dst, bool v) { dst.append(v ? "true" : "false"); }
  static void AppendInt(std::string& dst, int64_t v);
  static void AppendUint(std::string& dst, uint64_t v);
  static void AppendNil(std::string& dst) { dst.append("null"); }

  // NaN and infinities as the strings "NaN", "+Inf", "-Inf". Otherwise fixed
  // notation, or exponent form for magnitudes below 1e-6 or from 1e21 when
  // `precision` is -1 (shortest digits at `bitSize`).
  static void AppendFloat(std::string& dst, double v, int bitSize, int precision);
  static void AppendFloat32(std::string& dst, float v, int precision) { AppendFloat(dst, v, 32, precision); }
  static void AppendFloat64(std::string& dst, double v, int precision) { AppendFloat(dst, v, 64, precision); }

  // `format`: "" Unix seconds; "UNIXMS", "UNIXMICRO", "UNIXNANO"; otherwise a
  // layout (see FormatTime), quoted.
  static void AppendTime(std::string& dst, timer::Time t, std::string_view format);

  // `unitNs` must not be zero for the integer form.
  static void AppendDuration(std::string& dst, int64_t ns, int64_t unitNs, std::string_view format,
                             bool useInt, int precision);
};

// Number text as the JSON writer makes it: shortest digits, exponent form
// outside [1e-6, 1e21). Non-finite values have no JSON form: false.
bool AppendJSONNumber(std::string& dst, double v, int bitSize);

// Formats `t` in the local zone by a reference-time layout: 2006 06 01 1 Jan
// January 02 2 _2 15 03 3 04 4 05 5 PM pm Mon Monday MST, the zone forms
// Z07:00 Z0700 Z07 -07:00 -0700 -07, and fractions .000 / .999 (also with a
// comma). Other text is copied.
std::string FormatTime(timer::Time t, std::string_view layout);
void AppendFormattedTime(std::string& dst, timer::Time t, std::string_view layout);

// The standard duration text: 1h2m3.5s, 2m0s, 1.5ms, 250µs, 0s.
std::string DurationString(int64_t ns);

void Init();

}  // namespace kiv::log::internal::json

#endif  // KIV_LOG_INTERNAL_JSON_ENCODER_H_
