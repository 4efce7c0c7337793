/*
 * Exercises the hex codec through this package's value types and compares it with the sibling
 * package, imported as cc. Tables pair an input with either a wanted value or the sentinel it must
 * fail with. Targets usually start with a recognisable value, so that a failed decode which
 * changed them would be noticed. JSON failures are compared by message, because the mismatch error
 * no longer carries the sentinel.
 */
#include "ethcommon/hexutil/hexutil.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/common/hexutil/hexutil.h"

namespace kiv::ethcommon::hexutil {
namespace {

namespace cc = crypto::common::hexutil;

// The range case has 17 digits and equals 2^64, one more than the largest accepted value. "0x" and
// "" are different inputs: the first is an error, the second reads as 0.
TEST(Uint64, Text) {
  struct Case {
    std::string in;
    const Sentinel* err;
    uint64_t want;
  } cases[] = {
      {"0x0", nullptr, 0},
      {"0X1F", nullptr, 31},
      {"0x1", nullptr, 1},
      {"0xffffffffffffffff", nullptr, UINT64_MAX},
      {"", nullptr, 0},
      {"0x00", &ErrLeadingZero, 0},
      {"0x", &ErrEmptyNumber, 0},
      {"1F", &ErrMissingPrefix, 0},
      {"0", &ErrMissingPrefix, 0},
      {"0x10000000000000000", &ErrUint64Range, 0},
      {"0xg", &ErrSyntax, 0},
  };
  for (const auto& c : cases) {
    // Starting at 77 shows that a success overwrites the value, even with 0, and that a failure
    // leaves it alone.
    Uint64 v(77);
    auto r = v.UnmarshalText(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(v.value, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_TRUE(Is(r.error(), *c.err)) << c.in << ": " << r.error().message();
      EXPECT_EQ(v.value, 77u) << c.in;  // unchanged
    }
  }
  EXPECT_EQ(ErrEmptyNumber.text(), "hex string \"0x\"");
  EXPECT_EQ(Uint64(0).String(), "0x0");
  EXPECT_EQ(Uint64(255).MarshalText(), "0xff");
}

TEST(Uint, RangeErrorIsItsOwnValue) {
  Uint v;
  auto r = v.UnmarshalText("0x10000000000000000");
  ASSERT_FALSE(r);
  // Both range errors print the same text, so only the sentinel's address tells Uint from Uint64.
  EXPECT_TRUE(Is(r.error(), ErrUintRange));
  EXPECT_FALSE(Is(r.error(), ErrUint64Range));
  EXPECT_EQ(r.error().message(), "hex number > 64 bits");
}

TEST(Copies, DifferOnlyOnTheEmptyNumber) {
  Uint64 a(5);
  // This package's policy has a null errEmptyString, so empty text succeeds and replaces the 5
  // with 0.
  EXPECT_TRUE(a.UnmarshalText(""));
  EXPECT_EQ(a.value, 0u);
  cc::Uint64 b(5);
  auto r = b.UnmarshalText("");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), cc::ErrEmptyString));
  EXPECT_EQ(r.error().message(), "empty hex string");
  cc::Big big;
  EXPECT_TRUE(Is(big.UnmarshalText("").error(), cc::ErrEmptyString));
  // Same texts, separate identities.
  cc::Uint64 c;
  // The same bad input is reported with the sibling's own sentinel, which must not match this
  // package's.
  auto r2 = c.UnmarshalText("0xg");
  EXPECT_TRUE(Is(r2.error(), cc::ErrSyntax));
  EXPECT_FALSE(Is(r2.error(), ErrSyntax));
  cc::Uint u;
  EXPECT_TRUE(Is(u.UnmarshalText("0x10000000000000000").error(), cc::ErrUintRange));
}

TEST(Big, Text) {
  Big v;
  // 64 digits of f are the largest value that decodes, 2^256 - 1.
  ASSERT_TRUE(v.UnmarshalText("0x" + std::string(64, 'f')));
  EXPECT_EQ(v.value, (mpz_class(1) << 256) - 1);
  // 65 digits, which is 2^256, fail on length before the digits are looked at.
  EXPECT_TRUE(Is(v.UnmarshalText("0x1" + std::string(64, '0')).error(), ErrBig256Range));
  // This text has 65 digits too, but the leading-zero test runs before the range test and decides
  // the error.
  EXPECT_TRUE(Is(v.UnmarshalText("0x0" + std::string(64, '1')).error(), ErrLeadingZero));
  EXPECT_TRUE(Is(v.UnmarshalText("0x1z").error(), ErrSyntax));
  // The three failed decodes above must have kept the earlier maximum.
  EXPECT_EQ(v.value, (mpz_class(1) << 256) - 1);
  EXPECT_EQ(EncodeBig(mpz_class(-255)), "-0xff");
  EXPECT_EQ(EncodeBig(mpz_class(0)), "0x0");
  // 300 / 4 = 75, so the 1 is followed by 75 zero digits.
  EXPECT_EQ(Big(mpz_class(1) << 300).String(), "0x1" + std::string(75, '0'));  // no size limit
  ASSERT_TRUE(v.UnmarshalText("0xABC"));
  EXPECT_EQ(v.value, 0xabc);
}

TEST(Bytes, Text) {
  struct Case {
    std::string in;
    const Sentinel* err;
    std::vector<uint8_t> want;
  } cases[] = {
      {"", nullptr, {}},
      {"0x", nullptr, {}},
      {"0x00ff", nullptr, {0x00, 0xff}},
      {"0XABcd", nullptr, {0xab, 0xcd}},
      {"0x0", &ErrOddLength, {}},
      {"0xzz", &ErrSyntax, {}},
      {"00", &ErrMissingPrefix, {}},
  };
  for (const auto& c : cases) {
    // The single byte 9 must disappear on success, also when the result is empty, and survive on
    // failure.
    Bytes b(std::vector<uint8_t>{9});
    auto r = b.UnmarshalText(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(b.value, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_TRUE(Is(r.error(), *c.err)) << c.in;
      EXPECT_EQ(b.value, std::vector<uint8_t>{9});
    }
  }
  // An empty byte string encodes to the bare prefix, which decodes to empty again; for numbers the
  // same text is an error.
  EXPECT_EQ(Bytes().MarshalText(), "0x");
  EXPECT_EQ(Bytes({0x01, 0xab}).String(), "0x01ab");
}

TEST(JSON, QuotedStringsOnly) {
  Uint64 v(3);
  // An unquoted number is refused before the hex decoder sees it, and so is null, which does not
  // reset the value.
  EXPECT_EQ(v.UnmarshalJSON("17").error().message(),
            "json: cannot unmarshal non-string into value of type hexutil.Uint64");
  EXPECT_EQ(v.UnmarshalJSON("null").error().message(),
            "json: cannot unmarshal non-string into value of type hexutil.Uint64");
  // For a quoted string the decoder's own text takes the place of "non-string" in the message.
  EXPECT_EQ(v.UnmarshalJSON("\"0xg\"").error().message(),
            "json: cannot unmarshal invalid hex string into value of type hexutil.Uint64");
  // Escapes are not interpreted: the prefix test fails.
  EXPECT_EQ(v.UnmarshalJSON("\"\\u0030x1\"").error().message(),
            "json: cannot unmarshal hex string without 0x prefix into value of type hexutil.Uint64");
  EXPECT_EQ(v.value, 3u);
  ASSERT_TRUE(v.UnmarshalJSON("\"0x10\""));
  EXPECT_EQ(v.value, 16u);
  Big b;
  EXPECT_EQ(b.UnmarshalJSON("1").error().message(),
            "json: cannot unmarshal non-string into value of type *hexutil.Big");
  Bytes bytes;
  ASSERT_TRUE(bytes.UnmarshalJSON("\"0x0102\""));
  EXPECT_EQ(bytes.value, (std::vector<uint8_t>{1, 2}));
  // The input is a single quote character, both first and last, so the size test alone refuses it.
  EXPECT_FALSE(bytes.UnmarshalJSON("\""));
}

TEST(Fixed, TextAndJSON) {
  std::array<uint8_t, 32> out;
  // The 7s would reveal a partial write when out is compared with keep.
  out.fill(7);
  const auto keep = out;
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "hex string has length 0, want 64 for T"},
      {"0x" + std::string(62, 'a'), "hex string has length 62, want 64 for T"},
      {"0x" + std::string(63, 'a'), "hex string of odd length"},
      {"0x" + std::string(63, 'a') + "g", "invalid hex string"},
      {std::string(64, 'a'), "hex string without 0x prefix"},
  };
  for (const auto& c : cases) {
    auto r = UnmarshalFixedText("T", c.in, out);
    ASSERT_FALSE(r) << c.in;
    // The wanted texts pin the order of checks: 63 digits count as odd and not as too short, and a
    // bad digit is reported once the length is right.
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(out, keep);
  }
  ASSERT_TRUE(UnmarshalFixedText("T", "0x" + std::string(64, 'A'), out));
  EXPECT_EQ(out[31], 0xaa);
  static constexpr TypeRecord t{"pkg.T"};
  // A wrong length keeps its plain message, which already names the type, while the bad digit in
  // the next check gets the json wording.
  EXPECT_EQ(UnmarshalFixedJSON(t, "\"0x12\"", out).error().message(),
            "hex string has length 2, want 64 for pkg.T");
  EXPECT_EQ(UnmarshalFixedJSON(t, "\"0x" + std::string(63, 'a') + "z\"", out).error().message(),
            "json: cannot unmarshal invalid hex string into value of type pkg.T");
  EXPECT_EQ(UnmarshalFixedJSON(t, "12", out).error().message(),
            "json: cannot unmarshal non-string into value of type pkg.T");
  // A target of no bytes wants 0 digits, so empty text is a match here and not an error.
  std::array<uint8_t, 0> none;
  EXPECT_TRUE(UnmarshalFixedText("T", "", none));
}

// Needs Init to have run before the tests, since the count is 0 until then, and a GMP build with
// 64-bit limbs.
TEST(Init, WordNibbles) { EXPECT_EQ(BigWordNibbles(), 16); }

}  // namespace
}  // namespace kiv::ethcommon::hexutil
