#include "strconv/quote.h"

#include <gtest/gtest.h>

namespace kiv::strconv {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff", R"("\xff")"},                // invalid UTF-8
      {"\xe2\x82", R"("\xe2\x82")"},        // truncated sequence
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},  // printable non-ASCII stays
      {"\xc2\xad", R"("\u00ad")"},          // soft hyphen
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"'", R"("'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(QuoteTest, Runes) {
  EXPECT_EQ(QuoteRune('0'), "'0'");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune('\n'), R"('\n')");
  EXPECT_EQ(QuoteRune(0xE9), "'\xc3\xa9'");
  EXPECT_EQ(QuoteRune(0xD800), "'\xef\xbf\xbd'");
}

}  // namespace
}  // namespace kiv::strconv
