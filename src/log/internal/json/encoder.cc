/*
 * Turns keys, strings, numbers, durations and times into JSON text, appended to the end of a
 * string the caller owns. Init must fill noEscapeTable before strings are written; after that the
 * table is only read. AppendString copies plain text in one go and passes the rest to
 * AppendStringComplex. AppendFloat and AppendJSONNumber treat non-finite values differently, then
 * share AppendFormatted, which picks exponent or fixed layout. Times go through
 * AppendFormattedTime, which reads a layout token by token.
 */
#include "log/internal/json/encoder.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "strconv/quote.h"

namespace kiv::log::internal::json {

std::array<bool, 256> noEscapeTable{};

void Init() {
  for (int i = 0; i < 256; ++i) noEscapeTable[i] = i >= 0x20 && i != '"' && i != '\\' && i < 0x7f;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes from start up to i are checked but not yet copied; an escape first flushes them, then
// moves start past itself. For a"b the "a" is flushed, \" is added, and the final append copies
// "b".
void AppendStringComplex(std::string& dst, std::string_view s, size_t i) {
  size_t start = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      auto r = strconv::DecodeRune(s.substr(i));
      // A malformed byte is replaced on its own, and decoding resumes at the next one. The size
      // test lets a real U+FFFD in the input, three bytes long, pass through unchanged.
      if (r.rune == strconv::kRuneError && r.size <= 1) {
        dst.append(s.substr(start, i - start));
        dst.append("\\ufffd");
        i += 1;
        start = i;
        continue;
      }
      i += r.size;
      continue;
    }
    if (noEscapeTable[b]) {
      ++i;
      continue;
    }
    dst.append(s.substr(start, i - start));
    switch (b) {
      case '"':
      case '\\':
        dst.push_back('\\');
        dst.push_back(static_cast<char>(b));
        break;
      case '\b':
        dst.append("\\b");
        break;
      case '\f':
        dst.append("\\f");
        break;
      case '\n':
        dst.append("\\n");
        break;
      case '\r':
        dst.append("\\r");
        break;
      case '\t':
        dst.append("\\t");
        break;
      default:
        dst.append("\\u00");
        dst.push_back(kHex[b >> 4]);
        dst.push_back(kHex[b & 0xf]);
    }
    ++i;
    start = i;
  }
  dst.append(s.substr(start));
}

// Shortest (precision -1) or fixed-count digits of v in exponent form, as
// "[-]d[.ddd]e±XX".
size_t ScientificText(char* buf, size_t cap, double v, int bitSize, int precision) {
  std::to_chars_result r;
  // Narrowed first, so the shortest digits are those that identify the float, not its wider double
  // value.
  if (bitSize == 32) {
    float f = static_cast<float>(v);
    r = precision < 0 ? std::to_chars(buf, buf + cap, f, std::chars_format::scientific)
                      : std::to_chars(buf, buf + cap, f, std::chars_format::scientific, precision);
  } else {
    r = precision < 0 ? std::to_chars(buf, buf + cap, v, std::chars_format::scientific)
                      : std::to_chars(buf, buf + cap, v, std::chars_format::scientific, precision);
  }
  return static_cast<size_t>(r.ptr - buf);
}

// Lays shortest digits out in fixed notation: the digits are exactly the
// shortest ones, padded with zeros, never the exact binary expansion.
void AppendShortestFixed(std::string& dst, double v, int bitSize) {
  // 1234.5 arrives as "1.2345e+03": digits "12345", exp 3, point 4, so "1234", a dot and "5".
  // 0.00012 has digits "12" and point -3, so three zeros go after "0.". 1e20 has one digit and
  // point 21, so twenty zeros follow.
  char buf[64];
  size_t n = ScientificText(buf, sizeof(buf), v, bitSize, -1);
  std::string_view t(buf, n);
  size_t p = 0;
  if (t[0] == '-') {
    dst.push_back('-');
    p = 1;
  }
  size_t e = t.find('e');
  std::string digits;
  for (size_t i = p; i < e; ++i) {
    if (t[i] != '.') digits.push_back(t[i]);
  }
  int exp = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over.
  std::from_chars(t.data() + e + 1 + (t[e + 1] == '+'), t.data() + n, exp);
  int point = exp + 1;  // digits before the decimal point
  int len = static_cast<int>(digits.size());
  if (point <= 0) {
    dst.append("0.");
    dst.append(static_cast<size_t>(-point), '0');
    dst.append(digits);
  } else if (point >= len) {
    dst.append(digits);
    dst.append(static_cast<size_t>(point - len), '0');
  } else {
    dst.append(digits, 0, static_cast<size_t>(point));
    dst.push_back('.');
    dst.append(digits, static_cast<size_t>(point), std::string::npos);
  }
}

bool UseExponent(double v, int bitSize) {
  // Zero is below the lower bound but must stay "0". Floats are compared with float bounds because
  // 1e-6f is slightly less than the double 1e-6 and would otherwise switch to exponent form.
  if (v == 0) return false;
  if (bitSize == 32) {
    float a = std::fabs(static_cast<float>(v));
    return a < 1e-6f || a >= 1e21f;
  }
  double a = std::fabs(v);
  return a < 1e-6 || a >= 1e21;
}

// Both writers drop the zero of a one-digit negative exponent (1e-07 → 1e-7).
void TrimExponent(std::string& dst, size_t from) {
  size_t n = dst.size();
  if (n - from >= 4 && dst[n - 4] == 'e' && dst[n - 3] == '-' && dst[n - 2] == '0') {
    dst.erase(n - 2, 1);
  }
}

void AppendFormatted(std::string& dst, double v, int bitSize, int precision, bool exponent) {
  size_t from = dst.size();
  if (exponent) {
    char buf[400];
    size_t n = ScientificText(buf, sizeof(buf), v, bitSize, precision);
    dst.append(buf, n);
    TrimExponent(dst, from);
    return;
  }
  if (precision < 0) {
    AppendShortestFixed(dst, v, bitSize);
    return;
  }
  // The largest double has 309 integer digits, so with sign and dot any finite value fits at a
  // precision of up to 89.
  char buf[400];
  std::to_chars_result r =
      bitSize == 32 ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::fixed, precision)
                    : std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) {
    // Wider than the buffer: only possible for huge values with a long
    // fraction; the exponent form carries the same value.
    AppendFormatted(dst, v, bitSize, precision, true);
    return;
  }
  dst.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Takes digits off the low end of v and leaves the integer part in it. With v 1500 and prec 3, the
// two zeros are dropped, ".5" is written and v becomes 1. Digits come out lowest first, hence the
// reversed copy.
void AppendFrac(std::string& out, uint64_t& v, int prec) {
  // Fraction digits of v (prec of them), trailing zeros dropped.
  char buf[16];
  int w = 0;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[w++] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) {
    out.push_back('.');
    for (int i = w - 1; i >= 0; --i) out.push_back(buf[i]);
  }
}

// The width leaves out the sign, so -5 at width 2 gives "-05", and longer numbers are not cut.
// Negating as unsigned keeps the lowest int64_t from overflowing.
void AppendPad(std::string& out, int64_t v, int width) {
  char buf[24];
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  auto r = std::to_chars(buf, buf + sizeof(buf), u);
  size_t n = static_cast<size_t>(r.ptr - buf);
  if (v < 0) out.push_back('-');
  if (n < static_cast<size_t>(width)) out.append(static_cast<size_t>(width) - n, '0');
  out.append(buf, n);
}

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// off is in seconds: 19800 gives "+05:30". The sign is split off first, since dividing a negative
// offset would leave a minus in the minutes too. Leftover seconds are dropped.
void AppendZone(std::string& out, int32_t off, bool zulu, bool colon, bool minutes) {
  if (zulu && off == 0) {
    out.push_back('Z');
    return;
  }
  int32_t a = off < 0 ? -off : off;
  out.push_back(off < 0 ? '-' : '+');
  AppendPad(out, a / 3600, 2);
  if (minutes) {
    if (colon) out.push_back(':');
    AppendPad(out, a / 60 % 60, 2);
  }
}

}  // namespace

// Non-ASCII text leaves the fast loop at its first high byte, even when it ends up copied
// unchanged.
void Encoder::AppendString(std::string& dst, std::string_view s) {
  dst.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    if (!noEscapeTable[static_cast<unsigned char>(s[i])]) {
      dst.append(s.substr(0, i));
      AppendStringComplex(dst, s.substr(i), 0);
      dst.push_back('"');
      return;
    }
  }
  dst.append(s);
  dst.push_back('"');
}

// A value cannot end in a bare brace, as strings close with a quote, so a final '{' means a newly
// opened object. An empty dst does get a leading comma.
void Encoder::AppendKey(std::string& dst, std::string_view key) {
  if (dst.empty() || dst.back() != '{') dst.push_back(',');
  AppendString(dst, key);
  dst.push_back(':');
}

void Encoder::AppendInt(std::string& dst, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  dst.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Encoder::AppendUint(std::string& dst, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  dst.append(buf, static_cast<size_t>(r.ptr - buf));
}

// JSON has no literal for NaN or infinity, so they become strings. A fixed precision rules out
// exponent form: 1e21 is then written with all its digits.
void Encoder::AppendFloat(std::string& dst, double v, int bitSize, int precision) {
  if (std::isnan(v)) {
    dst.append("\"NaN\"");
    return;
  }
  if (v > std::numeric_limits<double>::max()) {
    dst.append("\"+Inf\"");
    return;
  }
  if (v < -std::numeric_limits<double>::max()) {
    dst.append("\"-Inf\"");
    return;
  }
  AppendFormatted(dst, v, bitSize, precision, precision == -1 && UseExponent(v, bitSize));
}

bool AppendJSONNumber(std::string& dst, double v, int bitSize) {
  if (!std::isfinite(v)) return false;
  AppendFormatted(dst, v, bitSize, -1, UseExponent(v, bitSize));
  return true;
}

// The formatted text is put between quotes without escaping, so the layout must hold no quotes,
// backslashes or control characters.
void Encoder::AppendTime(std::string& dst, timer::Time t, std::string_view format) {
  if (format.empty()) {
    AppendInt(dst, t.Unix());
  } else if (format == "UNIXMS") {
    AppendInt(dst, t.UnixNano() / 1'000'000);
  } else if (format == "UNIXMICRO") {
    AppendInt(dst, t.UnixNano() / 1'000);
  } else if (format == "UNIXNANO") {
    AppendInt(dst, t.UnixNano());
  } else {
    dst.push_back('"');
    AppendFormattedTime(dst, t, format);
    dst.push_back('"');
  }
}

// Integer form cuts toward zero: 1999999 ns in units of 1000000 gives 1, where the float form
// gives 1.999999. A zero unit in the float form yields infinity or NaN, which AppendFloat writes
// as a string.
void Encoder::AppendDuration(std::string& dst, int64_t ns, int64_t unitNs, std::string_view format,
                             bool useInt, int precision) {
  if (useInt || format == "int") {
    if (unitNs == 0) unitNs = 1;  // a zero unit is a misconfiguration; never divide by it
    AppendInt(dst, ns / unitNs);
    return;
  }
  if (format == "string") {
    AppendString(dst, DurationString(ns));
    return;
  }
  AppendFloat(dst, static_cast<double>(ns) / static_cast<double>(unitNs), 64, precision);
}

// 1500 gives "1.5µs". 5400000000000 gives "1h30m0s": once a larger unit appears, the smaller ones
// stay even at zero.
std::string DurationString(int64_t d) {
  if (d == 0) return "0s";
  bool neg = d < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string out;
  if (u < 1'000'000'000) {
    std::string unit;
    int prec = 0;
    if (u < 1'000) {
      out = std::to_string(u) + "ns";
      return neg ? "-" + out : out;
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac;
    // Must run before u is printed, because it strips the fraction digits from u.
    AppendFrac(frac, u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac;
    AppendFrac(frac, u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string FormatTime(timer::Time t, std::string_view layout) {
  std::string out;
  AppendFormattedTime(out, t, layout);
  return out;
}

// Tokens are tried longest first, so "January" wins over "Jan", "Z07:00" over "Z07" and "15" over
// "1"; a new token must go above its own prefixes.
void AppendFormattedTime(std::string& out, timer::Time t, std::string_view layout) {
  int32_t off = timer::LocalOffset(t);
  timer::Civil c = timer::ToCivil(t, off);
  // Has to give the same text as the scan below would for this layout.
  if (layout == "2006-01-02T15:04:05Z07:00") {
    // Every default log line comes here; skip the layout scan.
    AppendPad(out, c.year, 4);
    char b[15] = {'-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0};
    auto two = [&b](int at, int v) {
      b[at] = static_cast<char>('0' + v / 10);
      b[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(1, c.month);
    two(4, c.day);
    two(7, c.hour);
    two(10, c.minute);
    two(13, c.second);
    out.append(b, sizeof(b));
    AppendZone(out, off, true, true, true);
    return;
  }
  // substr shortens at the end of the layout, so a token that no longer fits just compares
  // unequal.
  auto starts = [&](size_t i, std::string_view tok) { return layout.substr(i, tok.size()) == tok; };
  size_t i = 0;
  while (i < layout.size()) {
    if (starts(i, "January")) {
      out += kMonths[c.month - 1];
      i += 7;
    } else if (starts(i, "Jan")) {
      out.append(kMonths[c.month - 1], 3);
      i += 3;
    } else if (starts(i, "Monday") || starts(i, "Mon")) {
      int64_t days = timer::DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
      // Day 0 gives 4, Thursday. The extra 7 keeps dates before 1970 from a negative index: day -1
      // gives 3, Wednesday.
      int wd = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
      bool full = starts(i, "Monday");
      out.append(kDays[wd], full ? std::string_view(kDays[wd]).size() : 3);
      i += full ? 6 : 3;
    } else if (starts(i, "MST")) {
      // No zone names are looked up: any offset but zero prints as digits, such as "+0530".
      if (off == 0) {
        out += "UTC";
      } else {
        AppendZone(out, off, false, false, true);
      }
      i += 3;
    } else if (starts(i, "2006")) {
      AppendPad(out, c.year, 4);
      i += 4;
    } else if (starts(i, "Z07:00") || starts(i, "-07:00")) {
      AppendZone(out, off, layout[i] == 'Z', true, true);
      i += 6;
    } else if (starts(i, "Z0700") || starts(i, "-0700")) {
      AppendZone(out, off, layout[i] == 'Z', false, true);
      i += 5;
    } else if (starts(i, "Z07") || starts(i, "-07")) {
      AppendZone(out, off, layout[i] == 'Z', false, false);
      i += 3;
    } else if (starts(i, "01")) {
      AppendPad(out, c.month, 2);
      i += 2;
    } else if (starts(i, "02")) {
      AppendPad(out, c.day, 2);
      i += 2;
    } else if (starts(i, "_2")) {
      if (c.day < 10) out.push_back(' ');
      AppendPad(out, c.day, 1);
      i += 2;
    } else if (starts(i, "06")) {
      // The added 100 keeps negative years in range: -1 gives 99.
      AppendPad(out, ((c.year % 100) + 100) % 100, 2);
      i += 2;
    } else if (starts(i, "15")) {
      AppendPad(out, c.hour, 2);
      i += 2;
    } else if (starts(i, "03")) {
      AppendPad(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2);
      i += 2;
    } else if (starts(i, "04")) {
      AppendPad(out, c.minute, 2);
      i += 2;
    } else if (starts(i, "05")) {
      AppendPad(out, c.second, 2);
      i += 2;
    } else if (starts(i, "PM") || starts(i, "pm")) {
      bool pm = c.hour >= 12;
      out += layout[i] == 'P' ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
      i += 2;
    } else if ((layout[i] == '.' || layout[i] == ',') && i + 1 < layout.size() &&
               (layout[i + 1] == '0' || layout[i + 1] == '9') &&
               (i + 2 >= layout.size() || layout[i + 2] == layout[i + 1] ||
                !(layout[i + 2] >= '0' && layout[i + 2] <= '9'))) {
      // A run of 0s keeps its width and a run of 9s drops trailing zeros: 120000000 ns gives
      // ".120" for ".000" and ".12" for ".999". With no digits left, the separator goes too.
      // Digits are cut, not rounded. In ".05" the differing next digit rules a fraction out, so
      // the dot is copied and "05" means seconds.
      char d = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == d) ++j;
      int n = static_cast<int>(j - i - 1);
      if (n > 9) n = 9;
      char nine[10];
      for (int k = 8, v = t.nsec; k >= 0; --k, v /= 10) nine[k] = static_cast<char>('0' + v % 10);
      std::string_view digits(nine, static_cast<size_t>(n));
      if (d == '9') {
        while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
        if (!digits.empty()) {
          out.push_back(layout[i]);
          out += digits;
        }
      } else {
        out.push_back(layout[i]);
        out += digits;
      }
      i = j;
    } else if (layout[i] == '1') {
      // Single digits are the unpadded forms, reached after the longer tokens have failed to
      // match.
      AppendPad(out, c.month, 1);
      i += 1;
    } else if (layout[i] == '2') {
      AppendPad(out, c.day, 1);
      i += 1;
    } else if (layout[i] == '3') {
      AppendPad(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 1);
      i += 1;
    } else if (layout[i] == '4') {
      AppendPad(out, c.minute, 1);
      i += 1;
    } else if (layout[i] == '5') {
      AppendPad(out, c.second, 1);
      i += 1;
    } else {
      out.push_back(layout[i]);
      i += 1;
    }
  }
}

}  // namespace kiv::log::internal::json
