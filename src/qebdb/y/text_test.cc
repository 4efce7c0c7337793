#include "qebdb/y/text.h"

#include <gtest/gtest.h>

namespace kiv::qebdb::y {
namespace {

using namespace std::chrono_literals;

TEST(Text, FixedDuration) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "00s"}, {59s, "59s"}, {59s + 999ms, "59s"}, {60s, "01m00s"}, {3599s, "59m59s"},
      {3725s, "01h02m05s"}, {100h + 1s, "100h00m01s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FixedDuration(d), want);
}

TEST(Text, IBytesToString) {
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

}  // namespace
}  // namespace kiv::qebdb::y
