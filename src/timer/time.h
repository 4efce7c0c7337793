// Time: an instant as whole seconds since the Unix epoch plus nanoseconds.
// Sixty-four bits of seconds hold every instant the platform names, MaxTime
// included, which a nanosecond count cannot.
#ifndef KIV_TIMER_TIME_H_
#define KIV_TIMER_TIME_H_

#include <compare>
#include <cstdint>
#include <string>

namespace kiv::timer {

struct Time {
  int64_t sec = 0;   // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;  // 0 to 999,999,999

  friend constexpr auto operator<=>(const Time&, const Time&) = default;
  friend constexpr bool operator==(const Time&, const Time&) = default;

  // Counts since the epoch: seconds times the unit plus the whole units of
  // the nanoseconds. Instants beyond the range wrap as two's-complement
  // arithmetic does (never undefined behaviour).
  constexpr int64_t UnixNano() const { return Scale(1'000'000'000, nsec); }
  constexpr int64_t UnixMicro() const { return Scale(1'000'000, nsec / 1'000); }
  constexpr int64_t UnixMilli() const { return Scale(1'000, nsec / 1'000'000); }
  constexpr int64_t Unix() const { return sec; }

  constexpr bool IsZero() const { return sec == 0 && nsec == 0; }

 private:
  constexpr int64_t Scale(int64_t m, int64_t add) const {
    return static_cast<int64_t>(static_cast<uint64_t>(sec) * static_cast<uint64_t>(m) +
                                static_cast<uint64_t>(add));
  }
};

constexpr Time Unix(int64_t sec, int64_t nsec = 0) {
  sec += nsec / 1'000'000'000;
  nsec %= 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  return Time{sec, static_cast<int32_t>(nsec)};
}

// The last whole second the time type of the platform can hold.
inline constexpr Time MaxTime{9'223'371'974'719'179'007, 0};

// The current wall-clock time.
Time Now();

// Seconds east of UTC of the process's local zone at `t`; 0 when the zone
// cannot be read for that instant.
int32_t LocalOffset(Time t);

// Calendar fields of `t` shifted by `offset` seconds.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
Civil ToCivil(Time t, int32_t offset);

// Days since the epoch of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

// RFC 3339 to the second in the local zone: "Z" for UTC, else +hh:mm/-hh:mm.
std::string FormatRFC3339(Time t);

}  // namespace kiv::timer

#endif  // KIV_TIMER_TIME_H_
