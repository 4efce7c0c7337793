/*
 * Pins the codec's output and its exact error messages. Valid texts are decoded and encoded again,
 * key-sized data goes the other way round, and tables of bad input cover the failures of both
 * directions. Raw supplies texts whose checksum is right but whose 5-bit groups Encode would not
 * produce, which is the way to reach the padding errors behind the checksum test.
 */
#include "age/internal/bech32/bech32.h"

#include <gtest/gtest.h>

#include "address/bech32.h"

namespace kiv::age::internal::bech32 {
namespace {

TEST(Bech32Test, PublishedValidStrings) {
  struct Case {
    std::string text, hrp;
    // Expected data length: "abcdef1..." carries 32 values before its checksum, and 160 bits make
    // 20 bytes.
    size_t bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"A12UEL5L", "A", 0},
           {"a12uel5l", "a", 0},
           {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "abcdef", 20},
           {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
            "qqc8247j",
            "1", 51},
           {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "split", 30},
           {"?1ezyfcl", "?", 0},
       }) {
    auto d = Decode(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->hrp, c.hrp);
    EXPECT_EQ(d->data.size(), c.bytes);
    // Encoding must restore the exact text, including upper case, which works because Decode keeps
    // the HRP as written.
    auto again = Encode(d->hrp, d->data);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.text);
  }
}

TEST(Bech32Test, KeySizedDataRoundTrips) {
  // 32 bytes regroup to 52 values with 4 left-over bits; 1,216 bytes exceed
  // BIP-173's length limit, which does not apply here.
  for (size_t n : {size_t{16}, size_t{32}, size_t{33}, size_t{1216}}) {
    std::vector<uint8_t> data(n);
    // Counts down from 0xFF and wraps after 256 bytes, so the larger sizes exercise every byte
    // value.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(0xFF - i);
    for (std::string hrp : {"age", "AGE-SECRET-KEY-"}) {
      auto text = Encode(hrp, data);
      ASSERT_TRUE(text);
      auto d = Decode(*text);
      ASSERT_TRUE(d) << n << " " << hrp << ": " << d.error().message();
      EXPECT_EQ(d->hrp, hrp);
      EXPECT_EQ(d->data, data);
    }
  }
  // HRP, separator, 52 data characters and 6 checksum characters: 3 + 1 + 52 + 6 = 62, and 15 + 1
  // + 52 + 6 = 74 for the longer HRP.
  EXPECT_EQ(Encode("age", std::vector<uint8_t>(32))->size(), 62u);
  EXPECT_EQ(Encode("AGE-SECRET-KEY-", std::vector<uint8_t>(32))->size(), 74u);
}

// A text of `hrp` over the 5-bit `values`, with a valid checksum.
std::string Raw(std::string_view hrp, std::vector<uint8_t> values) {
  // Takes the groups as they are, without convertBits, so the caller decides which bits are left
  // over.
  return address::bech32::Encode(hrp, values, address::bech32::Version::Bech32);
}

TEST(Bech32Test, DecodeErrors) {
  struct Case {
    std::string text, error;
  };
  // The rows follow the order of checks in Decode, and a row must pass the checks before its own.
  // The bytes C3 A9 are one code point, 233, reported at its first byte. For padding, {0, 1} makes
  // one byte and leaves the bits 01, whereas {1} leaves five bits and fails on their number,
  // whatever their value.
  for (const Case& c : std::vector<Case>{
           {"Age1qqqqqqqqq", "mixed case"},
           {"pzry9x0s0muk", "separator '1' at invalid position: pos=-1, len=12"},
           {"1pzry9x0s0muk", "separator '1' at invalid position: pos=0, len=13"},
           {"li1dgmt3", "separator '1' at invalid position: pos=2, len=8"},
           {"x1b4n0q5v", "invalid character data part: s[0]=98"},
           {"a b1qqqqqq", "invalid character human-readable part: s[1]=32"},
           {"caf\xc3\xa9" "1qqqqqq", "invalid character human-readable part: s[3]=233"},
           {"a1qq\xc3\xa9qqqqq", "invalid character data part: s[2]=233"},
           {"A1G7SGD8", "invalid checksum"},
           {"age1qqqqqqqqqqqq", "invalid checksum"},
           {Raw("a", {1}), "illegal zero padding"},
           {Raw("a", {0, 1}), "non-zero padding"},
           {Raw("a", {0, 0, 0}), "illegal zero padding"},
           {Raw("a", {0, 0, 0, 1}), "non-zero padding"},
       }) {
    auto d = Decode(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().message(), c.error) << c.text;
  }
  // Fewer than five zero bits left over are fine.
  auto ok = Decode(Raw("a", {0, 0}));
  ASSERT_TRUE(ok);
  // Ten bits make one zero byte, and the two spare bits are dropped.
  EXPECT_EQ(ok->data, std::vector<uint8_t>{0});
}

TEST(Bech32Test, EncodeErrors) {
  struct Case {
    std::string hrp, error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "invalid HRP: \"\""},
           {"a b", "invalid HRP character: hrp[1]=32"},
           {"\xc3\xa9", "invalid HRP character: hrp[0]=233"},
           {"Age", "mixed case HRP: \"Age\""},
       }) {
    // The data is valid in each row, so the HRP alone causes the failure.
    auto e = Encode(c.hrp, std::vector<uint8_t>{1, 2});
    ASSERT_FALSE(e) << c.hrp;
    EXPECT_EQ(e.error().message(), c.error);
  }
  // An HRP without letters counts as lower case.
  EXPECT_EQ(*Encode("?", {}), "?1ezyfcl");
  // 40 needs six bits, so it is refused as a 5-bit value before any regrouping.
  EXPECT_EQ(convertBits(std::vector<uint8_t>{40}, 5, 8, false).error().message(),
            "invalid data range: data[0]=40 (frombits=5)");
}

}  // namespace
}  // namespace kiv::age::internal::bech32
