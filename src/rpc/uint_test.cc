/*
 * Checks the JSON reading and writing of the quoted integers by tables of input text, expected
 * value and expected error. The same rules are run over raw text and over a parsed jsonreader
 * value, which must agree because FromJSON hands its raw text to UnmarshalJSON. Values are checked
 * on failures as well, since a failed read still overwrites the target.
 */
#include "rpc/uint.h"

#include <gtest/gtest.h>

namespace kiv::rpc {
namespace {

TEST(Uint64Test, Unmarshal) {
  struct Case {
    std::string_view raw;
    // The starting value differs from the wanted one except for null, so a case shows whether the
    // read wrote to the target or left it alone.
    uint64_t before, want;
    const Sentinel* err;  // nullptr: success
  };
  // The accepted and rejected numbers sit on both sides of the 64-bit limit: 18446744073709551615
  // is the largest value, and one more clamps to it with ErrRange. Leading zeros are plain digits,
  // so 007 is 7, while a sign, a space, a base prefix or an underscore is a syntax error and gives
  // 0.
  const Case cases[] = {
      {R"("18446744073709551615")", 1, 18446744073709551615u, nullptr},
      {"18446744073709551615", 1, 18446744073709551615u, nullptr},
      {R"("18446744073709551616")", 1, 18446744073709551615u, &ErrRange},
      {"18446744073709551616", 1, 18446744073709551615u, &ErrRange},
      {R"("0")", 1, 0, nullptr},
      {R"("007")", 1, 7, nullptr},
      {"null", 42, 42, nullptr},
      {R"("")", 42, 0, &ErrSyntax},
      {R"("-1")", 42, 0, &ErrSyntax},
      {R"("0x10")", 42, 0, &ErrSyntax},
      {R"(" 1")", 42, 0, &ErrSyntax},
      {R"("1_000")", 42, 0, &ErrSyntax},
      {R"(")", 42, 0, &ErrSyntax},  // one quote is not a quoted text
      {"true", 42, 0, &ErrSyntax},
  };
  for (const auto& c : cases) {
    Uint64 u{c.before};
    auto r = u.UnmarshalJSON(c.raw);
    EXPECT_EQ(u.value, c.want) << c.raw;
    if (c.err == nullptr) {
      EXPECT_TRUE(r) << c.raw << ": " << r.error().message();
    } else {
      // Stops the test here on an unexpected success, because the next line reads the error.
      ASSERT_FALSE(r) << c.raw;
      EXPECT_TRUE(Is(r.error(), *c.err)) << c.raw << ": " << r.error().message();
    }
  }
}

// Read in place, a value is judged by its text as the node wrote it: a
// number too large is reported with its own digits, never as a float.
TEST(Uint64Test, FromValueReadInPlace) {
  struct Case {
    const char* text;
    uint64_t want;
    const char* err;  // nullptr: success
  };
  // 1e30 is a syntax error and not a range error, because the parser stops at the letter e. In the
  // escape case the message shows two backslashes, as quoting the raw text escapes the one it
  // holds.
  const Case cases[] = {
      {R"("18446744073709551615")", 18446744073709551615u, nullptr},
      {"18446744073709551615", 18446744073709551615u, nullptr},
      {"18446744073709551616", 18446744073709551615u,
       "parsing \"18446744073709551616\": value out of range"},
      {"123456789012345678901234567890", 18446744073709551615u,
       "parsing \"123456789012345678901234567890\": value out of range"},
      {"1e30", 0, "parsing \"1e30\": invalid syntax"},
      {"-5", 0, "parsing \"-5\": invalid syntax"},
      {"1.5", 0, "parsing \"1.5\": invalid syntax"},
      {"[1]", 0, "parsing \"[1]\": invalid syntax"},
      {R"("\u0031")", 0, "parsing \"\\\\u0031\": invalid syntax"},  // escapes are not interpreted
      {"null", 9, nullptr},
  };
  for (const auto& c : cases) {
    // Starts at 9, so the null case can show that the value was left alone.
    Uint64 u{9};
    auto v = jsonreader::ParseValue(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = u.FromJSON(*v);
    EXPECT_EQ(u.value, c.want) << c.text;
    if (c.err == nullptr) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.err) << c.text;
    }
  }
}

TEST(Uint32Test, RangeAndMarshal) {
  Uint32 u;
  EXPECT_TRUE(u.UnmarshalJSON(std::string_view(R"("4294967295")")));
  EXPECT_EQ(u.value, 4294967295u);
  // One past the 32-bit maximum: the limit comes from the Bits argument, not from the 64-bit
  // variable the digits are gathered in.
  auto r = u.UnmarshalJSON(std::string_view("4294967296"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrRange));
  EXPECT_EQ(u.value, 4294967295u);
  EXPECT_EQ(Uint32{0}.MarshalJSON(), R"("0")");
  EXPECT_EQ(Uint64{18446744073709551615u}.MarshalJSON(), R"("18446744073709551615")");
}

}  // namespace
}  // namespace kiv::rpc
