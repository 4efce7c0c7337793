/*
 * Tables of inputs and expected texts pin down each format, mostly at the values where a unit, a
 * rounding direction or a line changes.
 */
#include "qebdb/y/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::qebdb::y {
namespace {

using namespace std::chrono_literals;

TEST(Text, FixedDuration) {
  // 59s + 999ms must stay "59s", as rounding up would show a minute too early. 100h shows that
  // hours do not wrap at a day.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "00s"}, {59s, "59s"}, {59s + 999ms, "59s"}, {60s, "01m00s"}, {3599s, "59m59s"},
      {3725s, "01h02m05s"}, {100h + 1s, "100h00m01s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FixedDuration(d), want);
}

TEST(Text, IBytesToString) {
  // 9 and 10 lie on either side of the switch to decimals, 1023 and 1024 on either side of KiB.
  // UINT64_MAX rounds to 2^64 as a double, which is 16 times 2^60, hence "16.0 EiB".
  const struct {
    uint64_t size;
    int precision;
    const char* want;
  } cases[] = {
      {0, 1, "0 B"},        {7, 1, "7 B"},          {9, 1, "9 B"},
      {10, 1, "10.0 B"},    {500, 1, "500.0 B"},    {1023, 0, "1023 B"},
      {1024, 1, "1.0 KiB"}, {1536, 1, "1.5 KiB"},   {1536, 2, "1.50 KiB"},
      {1 << 20, 1, "1.0 MiB"}, {UINT64_MAX, 1, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(IBytesToString(c.size, c.precision), c.want) << c.size;
}

TEST(Text, DurationString) {
  // The cases cover each unit, dropped trailing zeros, zero minutes and seconds after hours, and a
  // sign placed before the whole text.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {350ms, "350ms"},
      {1234567ns, "1.234567ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {62500ms, "1m2.5s"},
      {120s, "2m0s"},
      {2h, "2h0m0s"},
      {1h + 2min + 3s + 400ms, "1h2m3.4s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(DurationString(d), want) << d.count();
}

TEST(Text, RoundToMillis) {
  // 499999 and 500000 are one nanosecond apart across the half; the negative pair checks that
  // halves move away from zero.
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
      {0ns, 0ns},      {499999ns, 0ns},   {500000ns, 1ms},   {1499999ns, 1ms},
      {2500000ns, 3ms}, {-500000ns, -1ms}, {-499999ns, 0ns}, {10s + 1ns, 10s},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(RoundToMillis(d), want) << d.count();
}

TEST(Text, HexDump) {
  EXPECT_EQ(HexDump({}), "");
  // 17 bytes, so one full line and a second with a single byte. The three unprintable ones, 01, 02
  // and ff, must show as dots.
  const std::string s = "hello, world\x01\x02\xff!x";
  const std::vector<uint8_t> b(s.begin(), s.end());
  EXPECT_EQ(HexDump(b),
            "00000000  68 65 6c 6c 6f 2c 20 77  6f 72 6c 64 01 02 ff 21  |hello, world...!|\n"
            "00000010  78                                                |x|\n");
  // Exactly eight bytes: the extra middle blank is still written, followed by 24 blanks for the
  // eight missing bytes.
  EXPECT_EQ(HexDump(std::span(b).first(8)), "00000000  68 65 6c 6c 6f 2c 20 77                           |hello, w|\n");
}

}  // namespace
}  // namespace kiv::qebdb::y
