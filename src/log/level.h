// Log levels.
#ifndef KIV_LOG_LEVEL_H_
#define KIV_LOG_LEVEL_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::log {

// A signed 8-bit level; values outside the named ones print as numbers.
class Level {
 public:
  constexpr Level() = default;
  constexpr Level(int8_t v) : v_(v) {}  // NOLINT: levels are numbers
  constexpr int8_t value() const { return v_; }
  friend constexpr auto operator<=>(Level, Level) = default;
  friend constexpr bool operator==(Level, Level) = default;

  // The level's text: the settings below for trace to panic, "" for NoLevel,
  // "disabled", or the decimal number.
  std::string String() const;
  // LevelFieldMarshalFunc's text; never fails.
  std::string MarshalText() const;
  // Stores ParseLevel's result (NoLevel on failure) and returns its error.
  Result<void> UnmarshalText(std::string_view text);

 private:
  int8_t v_ = 0;
};

inline constexpr Level TraceLevel{-1};
inline constexpr Level DebugLevel{0};
inline constexpr Level InfoLevel{1};
inline constexpr Level WarnLevel{2};
inline constexpr Level ErrorLevel{3};
inline constexpr Level FatalLevel{4};
inline constexpr Level PanicLevel{5};
inline constexpr Level NoLevel{6};
inline constexpr Level Disabled{7};

// Further names of the same values.
inline constexpr Level LevelTrace{-1};
inline constexpr Level LevelDebug{0};
inline constexpr Level LevelInfo{1};
inline constexpr Level LevelWarn{2};
inline constexpr Level LevelError{3};
inline constexpr Level LevelCrit{4};
inline constexpr Level LvlTrace{-1};
inline constexpr Level LvlDebug{0};
inline constexpr Level LvlInfo{1};

// Texts of trace to panic (process-wide settings).
extern std::string_view LevelTraceValue;
extern std::string_view LevelDebugValue;
extern std::string_view LevelInfoValue;
extern std::string_view LevelWarnValue;
extern std::string_view LevelErrorValue;
extern std::string_view LevelFatalValue;
extern std::string_view LevelPanicValue;

// The text written for a level; Level::String by default.
using LevelMarshalFn = std::string (*)(Level);
extern LevelMarshalFn LevelFieldMarshalFunc;

// Case-insensitive level names (by LevelFieldMarshalFunc), else a decimal
// number in -128..127. Failures give NoLevel and an error.
Result<Level> ParseLevel(std::string_view levelStr);

// Fails with "can't unmarshal a nil *Level" when `l` is null.
Result<void> UnmarshalText(Level* l, std::string_view text);

}  // namespace kiv::log

#endif  // KIV_LOG_LEVEL_H_
