/*
 * Checks which digit strings are accepted and the exact error text of those refused.
 */
#include "strconv/parse.h"

#include <gtest/gtest.h>

namespace kiv::strconv {
namespace {

TEST(ParseUint32, DigitsOnlyWithinThirtyTwoBits) {
  EXPECT_EQ(ParseUint32("0").value(), 0u);
  EXPECT_EQ(ParseUint32("00042").value(), 42u);
  // This is 2^32 - 1, the largest value that fits. The table below holds the next number up, which
  // must fail as out of range and not as invalid syntax.
  EXPECT_EQ(ParseUint32("4294967295").value(), 4294967295u);
  const std::pair<const char*, const char*> bad[] = {
      {"", "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"-1", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"+1", "strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {"12a", "strconv.ParseUint: parsing \"12a\": invalid syntax"},
      {"4294967296", "strconv.ParseUint: parsing \"4294967296\": value out of range"},
  };
  for (const auto& [text, want] : bad) {
    auto r = ParseUint32(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), want);
  }
}

}  // namespace
}  // namespace kiv::strconv
