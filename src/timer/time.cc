/*
 * Reads the system clock and turns instants into calendar fields and RFC 3339 text. FormatRFC3339
 * asks LocalOffset for the zone's offset, lets ToCivil shift and split the instant, and prints the
 * same offset as the suffix.
 */
#include "timer/time.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace kiv::timer {

Time Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return Unix(0, ns);
}

int32_t LocalOffset(Time t) {
  // Log lines ask for the same second over and over; the zone lookup takes a
  // process-wide lock, so remember the last answer per thread. tzset() changes
  // the zone names and offsets below, which ends a cached answer.
  struct Cached {
    int64_t sec = 0;
    const char* name0 = nullptr;
    const char* name1 = nullptr;
    long zone = 0;
    int32_t offset = 0;
    bool valid = false;
  };
  thread_local Cached cache;
  // The `valid` flag keeps a fresh cache from passing for an answer.
  if (cache.valid && cache.sec == t.sec && cache.name0 == tzname[0] && cache.name1 == tzname[1] &&
      cache.zone == timezone) {
    return cache.offset;
  }
  std::time_t tt = static_cast<std::time_t>(t.sec);
  std::tm tm{};
  int32_t off = localtime_r(&tt, &tm) == nullptr ? 0 : static_cast<int32_t>(tm.tm_gmtoff);
  cache = Cached{t.sec, tzname[0], tzname[1], timezone, off, true};
  return off;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Civil ToCivil(Time t, int32_t offset) {
  // Split without overflow: whole days and the second of the day.
  int64_t days = t.sec / 86400;
  int64_t rem = t.sec % 86400 + offset;
  // Division truncates toward zero, so instants before 1970 leave a negative remainder: second -1
  // gives day 0 and -1, corrected here to day -1 and 86399, which is 23:59:59.
  while (rem < 0) {
    rem += 86400;
    --days;
  }
  while (rem >= 86400) {
    rem -= 86400;
    ++days;
  }
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March, so 10 and 11 are January and February, and the next line moves
  // them into the following year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return Civil{y,
               static_cast<int>(m),
               static_cast<int>(d),
               static_cast<int>(rem / 3600),
               static_cast<int>(rem / 60 % 60),
               static_cast<int>(rem % 60)};
}

std::string FormatRFC3339(Time t) {
  int32_t off = LocalOffset(t);
  Civil c = ToCivil(t, off);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is printed separately, so hours and minutes come from the magnitude: -18000 gives
    // -05:00.
    int32_t a = off < 0 ? -off : off;
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  }
  return out;
}

}  // namespace kiv::timer
