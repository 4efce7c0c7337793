/*
 * Checks the hex text forms, their checksum rules, the JSON names and the width formats for
 * integers. Decoding is covered by a table in which an empty error text stands for success, and
 * one round trip ties Encode to Decode. Error texts are compared in full, so a change of wording
 * fails here.
 */
#include "formatting/encoding.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"
#include "formatting/int_format.h"

namespace kiv::formatting {
namespace {

TEST(EncodingTest, Encode) {
  // An empty payload still gets its checksum, so the result is the prefix and eight digits.
  EXPECT_EQ(*Encode(Encoding::Hex, {}), "0x7852b855");
  std::vector<uint8_t> ab = {0xAB};
  EXPECT_EQ(*Encode(Encoding::HexNC, ab), "0xab");
  std::string hex = *Encode(Encoding::Hex, ab);
  // Prefix, one byte as two digits, and four checksum bytes as eight: 12 characters.
  EXPECT_EQ(hex.size(), 2u + 2 + 8);
  EXPECT_EQ(hex, *Encode(Encoding::HexC, ab));
  EXPECT_EQ(Encode(Encoding::JSON, ab).error().message(), "unsupported encoding in method");
  // 4 is the first value past JSON, so it probes the edge of the valid range.
  EXPECT_EQ(Encode(static_cast<Encoding>(4), ab).error().message(), "invalid encoding");
}

// The rows also fix which error comes first: for an encoding of 4 the invalid value is reported
// before the text is examined, and 0xagc reports the bad digit although its length is odd.
TEST(EncodingTest, Decode) {
  struct Case {
    Encoding e;
    std::string in;
    std::string err;  // empty: success
    std::vector<uint8_t> want;
  } cases[] = {
      {Encoding::Hex, "0x7852b855", "", {}},
      {Encoding::Hex, "", "", {}},
      {Encoding::JSON, "", "", {}},
      {Encoding::HexNC, "", "", {}},
      {Encoding::JSON, "0x00", "unsupported encoding in method", {}},
      {Encoding::Hex, "0X7852b855", "missing 0x prefix to hex encoding", {}},
      {Encoding::Hex, "0x000102", "input string is smaller than the checksum size", {}},
      {Encoding::Hex, "0x7852B855", "", {}},
      {Encoding::Hex, "0x7852b856", "invalid input checksum", {}},
      {Encoding::HexNC, "0xABcd", "", {0xab, 0xcd}},
      {Encoding::HexNC, "0xabc", "hex: odd length hex string", {}},
      {Encoding::HexNC, "0xagc", "hex: invalid byte: U+0067 'g'", {}},
      {static_cast<Encoding>(4), "0x00", "invalid encoding", {}},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.e, c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
  std::vector<uint8_t> p = {1, 2, 3, 4, 5};
  // Hex and HexC are interchangeable: text written under one name reads back under the other.
  EXPECT_EQ(*Decode(Encoding::HexC, *Encode(Encoding::Hex, p)), p);
  EXPECT_TRUE(Is(Decode(Encoding::Hex, "0x00").error(), errMissingChecksum));
}

TEST(EncodingTest, TextForms) {
  EXPECT_EQ(String(Encoding::HexNC), "hexnc");
  EXPECT_EQ(String(static_cast<Encoding>(4)), "invalid encoding");
  EXPECT_EQ(*MarshalJSON(Encoding::HexC), "\"hexc\"");
  EXPECT_EQ(MarshalJSON(static_cast<Encoding>(9)).error().message(), "invalid encoding");
  Encoding e = Encoding::Hex;
  ASSERT_TRUE(UnmarshalJSON(e, "\"HEXNC\""));
  EXPECT_EQ(e, Encoding::HexNC);
  // The value set by the previous call must survive a null.
  ASSERT_TRUE(UnmarshalJSON(e, "null"));
  EXPECT_EQ(e, Encoding::HexNC);
  // Case is ignored for the names but not for null, and spaces inside the quotes are not trimmed.
  for (std::string_view bad : {"NULL", "\"hexx\"", "\" hex\"", "hex"}) {
    EXPECT_EQ(UnmarshalJSON(e, bad).error().message(), "invalid encoding") << bad;
  }
  // Failed calls must leave the earlier value in place.
  EXPECT_EQ(e, Encoding::HexNC);
}

// The pairs 9 and 10, and 999 and 1000, sit on either side of a change in digit count.
TEST(IntFormatTest, Widths) {
  EXPECT_EQ(IntFormat(0), "%01d");
  EXPECT_EQ(IntFormat(-5), "%01d");
  EXPECT_EQ(IntFormat(9), "%01d");
  EXPECT_EQ(IntFormat(10), "%02d");
  EXPECT_EQ(IntFormat(255), "%03d");
  EXPECT_EQ(IntFormat(999), "%03d");
  EXPECT_EQ(IntFormat(1000), "%04d");
}

}  // namespace
}  // namespace kiv::formatting
