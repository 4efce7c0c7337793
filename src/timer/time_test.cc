/*
 * Checks the calendar arithmetic, the local-zone formatting, the unit conversions and the mockable
 * clock. Zone cases change the process environment through a guard object that restores it.
 */
#include "timer/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "timer/mockable/clock.h"
#include "version/mockable/max_time.h"

namespace kiv::timer {
namespace {

class TZ {
 public:
  explicit TZ(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZ() {
    // A variable that was unset before is removed again, since an empty TZ is not the same as
    // none.
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Time, MaxTimeIsTheLastSecondSinceYearOne) {
  // Seconds from 0001-01-01 to the epoch, plus MaxTime, is 2^63 - 1.
  int64_t epochFromYearOne = -DaysFromCivil(1, 1, 1) * 86400;
  // 62135596800 + 9223371974719179007 = 9223372036854775807; the sum is unsigned so that a wrong
  // constant cannot overflow.
  EXPECT_EQ(static_cast<uint64_t>(epochFromYearOne) + static_cast<uint64_t>(MaxTime.sec),
            static_cast<uint64_t>(INT64_MAX));
  EXPECT_EQ(MaxTime.nsec, 0);
  EXPECT_EQ(mockable::MaxTime, MaxTime);
  EXPECT_EQ(version::mockable::MaxTime, MaxTime);
}

TEST(Time, RFC3339) {
  struct Case {
    const char* zone;
    Time t;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", Unix(0), "1970-01-01T00:00:00Z"},
      {"UTC", Unix(1732550400, 999'999'999), "2024-11-25T16:00:00Z"},
      {"UTC", Unix(-1), "1969-12-31T23:59:59Z"},
      {"UTC", Unix(951782400), "2000-02-29T00:00:00Z"},
      {"Asia/Kolkata", Unix(0), "1970-01-01T05:30:00+05:30"},
      {"America/New_York", Unix(1734368400), "2024-12-16T12:00:00-05:00"},
  };
  for (const auto& c : cases) {
    // Lives for one pass, so each case's zone is undone before the next begins.
    TZ tz(c.zone);
    EXPECT_EQ(FormatRFC3339(c.t), c.want) << c.zone;
  }
}

TEST(Time, UnixCounts) {
  Time t = Unix(-2, 500'000'000);  // -1.5 s
  EXPECT_EQ(t.UnixMilli(), -1500);
  EXPECT_EQ(t.UnixMicro(), -1'500'000);
  EXPECT_EQ(t.UnixNano(), -1'500'000'000);
  // Partial milliseconds are cut off: 1 * 1000 + 2500000 / 1000000 = 1002.
  EXPECT_EQ(Unix(1, 2'500'000).UnixMilli(), 1002);
  // Far instants wrap instead of overflowing.
  EXPECT_EQ(MaxTime.UnixNano(), static_cast<int64_t>(static_cast<uint64_t>(MaxTime.sec) * 1'000'000'000u));
}

TEST(Clock, SetFixesTheTime) {
  mockable::Clock c;
  c.Set(Unix(42, 7));
  EXPECT_EQ(c.Time(), Unix(42, 7));
  c.UnSet();
  // The bound lies far above the fixed 42, so passing shows that the real clock is back.
  EXPECT_GT(c.Time().sec, 1'600'000'000);
}

}  // namespace
}  // namespace kiv::timer
