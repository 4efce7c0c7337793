/*
 * Compares quoted output with expected literals and takes code points to UTF-8 and back. The
 * inputs cover short escapes, invalid bytes, non-printable characters and the edges of each
 * encoded length.
 */
#include "strconv/quote.h"

#include <gtest/gtest.h>

namespace kiv::strconv {
namespace {

// The control-byte input carries an explicit length, because a view built from a plain pointer
// would end at its leading zero byte.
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

// Each length's first and last code point reads back whole.
TEST(QuoteTest, AppendRuneBoundaries) {
  const struct {
    char32_t r;
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7f"},           {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},         {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    // The existing "a" shows that AppendRune keeps what is already there; the decode below skips
    // that one byte.
    std::string out = "a";
    AppendRune(out, c.r);
    EXPECT_EQ(out, "a" + c.utf8) << static_cast<uint32_t>(c.r);
    DecodedRune d = DecodeRune(std::string_view(out).substr(1));
    EXPECT_EQ(d.rune, c.r);
    EXPECT_EQ(d.size, c.utf8.size());
  }
}

}  // namespace
}  // namespace kiv::strconv
