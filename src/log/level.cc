/*
 * Turns levels into text and text back into levels. Writing goes through LevelFieldMarshalFunc,
 * which starts as Level::String, and ParseLevel compares its input with that same function's
 * results, so replacing it changes what is written and what is accepted together. Text that
 * matches no name is read as a signed decimal. Both UnmarshalText forms end in ParseLevel.
 */
#include "log/level.h"

#include <cerrno>
#include <charconv>
#include <limits>

namespace kiv::log {

// These are views, so text assigned here must stay alive for as long as levels are printed.
std::string_view LevelTraceValue = "trace";
std::string_view LevelDebugValue = "debug";
std::string_view LevelInfoValue = "info";
std::string_view LevelWarnValue = "warn";
std::string_view LevelErrorValue = "error";
std::string_view LevelFatalValue = "fatal";
std::string_view LevelPanicValue = "panic";

namespace {
std::string DefaultLevelText(Level l) { return l.String(); }

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

LevelMarshalFn LevelFieldMarshalFunc = DefaultLevelText;

std::string Level::String() const {
  switch (v_) {
    case -1:
      return std::string(LevelTraceValue);
    case 0:
      return std::string(LevelDebugValue);
    case 1:
      return std::string(LevelInfoValue);
    case 2:
      return std::string(LevelWarnValue);
    case 3:
      return std::string(LevelErrorValue);
    case 4:
      return std::string(LevelFatalValue);
    case 5:
      return std::string(LevelPanicValue);
    case 6:
      return "";
    case 7:
      return "disabled";
    default:
      return std::to_string(v_);
  }
}

std::string Level::MarshalText() const { return LevelFieldMarshalFunc(*this); }

Result<void> Level::UnmarshalText(std::string_view text) { return log::UnmarshalText(this, text); }

Result<Level> ParseLevel(std::string_view levelStr) {
  // NoLevel's default text is empty, so empty input parses as NoLevel instead of failing.
  for (Level l : {TraceLevel, DebugLevel, InfoLevel, WarnLevel, ErrorLevel, FatalLevel, PanicLevel,
                  Disabled, NoLevel}) {
    if (EqualFold(levelStr, LevelFieldMarshalFunc(l))) return l;
  }
  // A decimal integer with an optional sign, as the platform's integer parser
  // reads it.
  std::string_view digits = levelStr;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Parsed without its sign so that 2^63, the magnitude of the lowest int64_t, still fits.
  uint64_t mag = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  // The parser must reach the end of the text: "5x" stops at the x and fails.
  bool ok = !digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size() &&
            (neg ? mag <= uint64_t{1} << 63 : mag <= uint64_t(std::numeric_limits<int64_t>::max()));
  if (!ok) {
    return Fail(Errorf("Unknown Level String: '{}', defaulting to NoLevel", levelStr));
  }
  int64_t n = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  // 300 gets as far as this test, while a number too large for mag has already been reported as
  // unknown.
  if (n < -128 || n > 127) {
    return Fail(Errorf("Out-Of-Bounds Level: '{}', defaulting to NoLevel", n));
  }
  return Level(static_cast<int8_t>(n));
}

Result<void> UnmarshalText(Level* l, std::string_view text) {
  if (l == nullptr) return Fail(Errorf("can't unmarshal a nil *Level"));
  auto r = ParseLevel(text);
  // A failed parse overwrites the target too, so its old level does not survive.
  if (!r) {
    *l = NoLevel;
    return Fail(r.error());
  }
  *l = *r;
  return {};
}

}  // namespace kiv::log
