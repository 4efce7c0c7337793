/*
 * Checks how byte strings turn into address text and back, first with the chain alias in front and
 * then at the bech32 level alone. The address tests format bytes, parse the text again and
 * compare, so both directions are covered together. The bech32 tests give Decode lists of accepted
 * and refused strings and compare the error text, which makes the wording and the order of its
 * checks part of what is tested.
 */
#include "address/address.h"

#include <gtest/gtest.h>

#include "address/bech32.h"
#include "crypto/hash/hashing.h"

namespace kiv::address {
namespace {

// The length is 43: "test", the separator, 32 characters for 160 bits in groups of five, and six
// checksum characters.
constexpr std::string_view kZeroAddr = "test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql6aptf";

TEST(AddressTest, FormatAndParse) {
  std::vector<uint8_t> zero(20, 0);
  EXPECT_EQ(*FormatBech32("test", zero), kZeroAddr);
  // The upper-case prefix gives the same text because encoding lower-cases it before computing the
  // checksum.
  EXPECT_EQ(*FormatBech32("TEST", zero), kZeroAddr);
  EXPECT_EQ(*Format("P", "test", zero), "P-test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql6aptf");
  EXPECT_EQ(FormatBech32("test", zero)->size(), 4u + 39);

  // The same bytes in lower case, in upper case after the alias, and with the bech32m checksum.
  // The prefix comes back in lower case each time.
  for (std::string_view in : {"P-test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql6aptf",
                              "P-TEST1QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQL6APTF",
                              "P-test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq2xddwt"}) {
    auto p = Parse(in);
    ASSERT_TRUE(p) << in << ": " << p.error().message();
    EXPECT_EQ(p->chain_alias, "P");
    EXPECT_EQ(p->hrp, "test");
    EXPECT_EQ(p->bytes, zero);
    EXPECT_EQ(*ParseToID(in), ids::ShortEmpty);
  }
}

// The third case shows that the alias ends at the first hyphen: the prefix becomes "x-test", so
// the checksum made for "test" no longer fits. The fourth changes only the last character, so the
// expected checksums are the two that the zero address can carry.
TEST(AddressTest, ParseErrors) {
  struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {"test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql6aptf", "no separator found in address"},
      {"P-", "invalid bech32 string length 0"},
      {"P-x-test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql6aptf",
       "invalid checksum (expected (bech32=es6uuk, bech32m=vv2se5), got l6aptf)"},
      {"P-test1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqql6aptq",
       "invalid checksum (expected (bech32=l6aptf, bech32m=2xddwt), got l6aptq)"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.err) << c.in;
  }
  EXPECT_TRUE(Is(Parse("abc").error(), ErrNoSeparator));
  // The alias is stored even though the call fails: "zz" is too short for bech32, but the caller
  // still gets "X".
  std::string alias;
  EXPECT_FALSE(Parse("X-zz", &alias));
  EXPECT_EQ(alias, "X");
}

// Parsing pads as well, so a length whose bits do not fill whole groups comes back one byte
// longer. 21 bytes are 168 bits, written as 34 groups or 170 bits, and the two spare bits become a
// 22nd byte of zero. 20 and 25 bytes are 160 and 200 bits, both multiples of five, and return
// unchanged.
TEST(AddressTest, PaddingOfOddLengths) {
  struct Case {
    size_t n;
    size_t back;
  } cases[] = {{20, 20}, {25, 25}, {21, 22}, {1, 2}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> p(c.n, 0xA5);
    auto text = Format("X", "hrp", p);
    ASSERT_TRUE(text);
    auto back = Parse(*text);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->bytes.size(), c.back) << c.n;
    EXPECT_TRUE(std::equal(p.begin(), p.end(), back->bytes.begin()));
    if (c.back > c.n) {
      EXPECT_EQ(back->bytes.back(), 0);
    }
  }
  std::vector<uint8_t> p21(21, 1);
  auto text = Format("X", "hrp", p21);
  EXPECT_EQ(text->size(), 2 + 3 + 1 + 34 + 6u);
  // The text parses, but to 22 bytes, so turning it into an identifier must fail on the length.
  auto id = ParseToID(*text);
  ASSERT_FALSE(id);
  EXPECT_TRUE(Is(id.error(), crypto::hash::ErrInvalidHashLen));
}

TEST(Bech32Test, ValidVectors) {
  const std::string_view valid[] = {
      // bech32
      "A12UEL5L",
      "a12uel5l",
      "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
      "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
      "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
      "?1ezyfcl",
      // bech32m
      "A1LQFN3A",
      "a1lqfn3a",
      "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
      "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
      "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
      "?1v759aa",
  };
  // The 90-character vectors, built to their exact length.
  const std::string longest[] = {"11" + std::string(82, 'q') + "c8247j",
                                 "11" + std::string(82, 'l') + "ludsr8"};
  // The long vectors start with the prefix "1" and then the separator "1", so they also show that
  // the last "1" separates. Their length is 2 + 82 + 6 = 90.
  std::vector<std::string_view> all(std::begin(valid), std::end(valid));
  all.insert(all.end(), std::begin(longest), std::end(longest));
  for (std::string_view v : all) {
    auto d = bech32::Decode(v);
    EXPECT_TRUE(d) << v << ": " << (d ? "" : d.error().message());
  }
}

// The literals are split so that the hex escape does not take in the digit 1 after it. Bytes from
// 0x80 up are reported as two-byte UTF-8. In "li1dgmt3" the separator at index 2 leaves five
// characters, one too few for a checksum.
TEST(Bech32Test, InvalidVectors) {
  struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {"\x20" "1nwldj5", "invalid character in string: ' '"},
      {"\x7f" "1axkwrx", "invalid character in string: '\x7f'"},
      {"\x80" "1eym55h", "invalid character in string: '\xc2\x80'"},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
       "invalid bech32 string length 91"},
      {"pzry9x0s0muk", "invalid separator index -1"},
      {"1pzry9x0s0muk", "invalid separator index 0"},
      {"x1b4n0q5v", "invalid character not part of charset: 98"},
      {"li1dgmt3", "invalid separator index 2"},
      {"de1lg7wt\xff", "invalid character in string: '\xc3\xbf'"},
      {"A1G7SGD8", ""},
      {"10a06t8", "invalid bech32 string length 7"},
      {"1qzzfhee", "invalid separator index 0"},
      {"Ab1qqqqqqq", "string not all lowercase or all uppercase"},
      // bech32m list
      {"qyrz8wqd2c9m", "invalid separator index -1"},
      {"1qyrz8wqd2c9m", "invalid separator index 0"},
      {"y1b0jsk6g", "invalid character not part of charset: 98"},
      {"lt1igcx5c0", "invalid character not part of charset: 105"},
      {"in1muywd", "invalid separator index 2"},
      {"mm1crxm3i", "invalid character not part of charset: 105"},
      {"au1s5cgom", "invalid character not part of charset: 111"},
      {"M1VUXWEZ", ""},
      {"16plkw9", "invalid bech32 string length 7"},
      {"1p2gdwpf", "invalid separator index 0"},
  };
  for (const auto& c : cases) {
    auto d = bech32::Decode(c.in);
    ASSERT_FALSE(d) << c.in;
    // An empty text stands for a checksum failure, where only the start of the message is
    // compared.
    if (c.err.empty()) {
      EXPECT_TRUE(d.error().message().starts_with("invalid checksum")) << d.error().message();
    } else {
      EXPECT_EQ(d.error().message(), c.err) << c.in;
    }
  }
}

TEST(Bech32Test, FormatHasNoLengthLimit) {
  // 100 bytes are 160 groups, so with "hrp", the separator and the checksum the text has 170
  // characters.
  std::vector<uint8_t> big(100, 7);
  auto text = FormatBech32("hrp", big);
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 90u);
  // Decoding keeps the 90-character limit.
  EXPECT_FALSE(ParseBech32(*text));
}

}  // namespace
}  // namespace kiv::address
