/*
 * Checks the text, JSON and printing forms of Hash and Address, plus a few constants. Values
 * mostly enter through the lenient HexToHash and HexToAddress and are compared as text, so parser
 * and printer are tested together. The strict readers are tested apart, by their exact error
 * messages and by the value they leave after a failure.
 */
#include "ethcommon/types.h"

#include <string>

#include <gtest/gtest.h>

#include "ethcommon/constants.h"
#include "formatting/hex.h"

namespace kiv::ethcommon {
namespace {

using formatting::HexEncode;

TEST(Address, EIP55Vectors) {
  // The published EIP-55 examples: all caps, all lower, mixed.
  const char* vectors[] = {
      "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
  };
  for (const char* v : vectors) {
    // HexToAddress ignores letter case, so the mixed case that String gives back has to be
    // computed from the 20 bytes; it cannot be carried over from v.
    Address a = HexToAddress(v);
    EXPECT_EQ(a.String(), v);
    std::string lower(v);
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(a.MarshalText(), lower);
    EXPECT_EQ(a.Format('s'), v);
    EXPECT_EQ(a.Format('q'), std::string("\"") + v + "\"");
  }
  EXPECT_EQ(Address().String(), "0x" + std::string(40, '0'));
  EXPECT_EQ(Address().MarshalText(), "0x" + std::string(40, '0'));
}

TEST(HexTo, LenientForms) {
  EXPECT_EQ(HexToAddress("0xffffffffffffffffffffffffffffffffffffffff"), MaxAddress);
  EXPECT_EQ(HexToAddress("0Xffffffffffffffffffffffffffffffffffffffff"), MaxAddress);
  EXPECT_EQ(MaxHash.String(), "0x" + std::string(64, 'f'));
  // One digit is padded to "01", a single byte that lands at index 31; the 31 bytes before it stay
  // zero, which is 62 zero digits.
  Hash one = HexToHash("0x1");
  EXPECT_EQ(one[31], 1);
  EXPECT_EQ(HexEncode(std::span(one.data(), 31)), std::string(62, '0'));
  // "aa" is the first of the 33 bytes, so keeping the last 32 drops it.
  Hash dropped = HexToHash("0xaa" + std::string(64, '1'));  // 33 bytes
  EXPECT_EQ(dropped.String(), "0x" + std::string(64, '1'));
  // Decoding stops at "zz", so "34" is not reached and 0x12 is the only byte, right-aligned at
  // index 31.
  Hash partial = HexToHash("0x12zz34");
  EXPECT_EQ(partial[31], 0x12);
  EXPECT_EQ(partial[30], 0);
  EXPECT_EQ(FromHex("abc"), (std::vector<uint8_t>{0x0a, 0xbc}));
  EXPECT_TRUE(FromHex("").empty());
  EXPECT_TRUE(FromHex("0x").empty());
  EXPECT_EQ(HexToHash(""), Hash());
  // The first pair is already bad, so no bytes are decoded and the address stays zero.
  EXPECT_EQ(HexToAddress("zz"), Address());
}

TEST(Readers, TextAndJSONErrors) {
  Hash h = MaxHash;
  auto r = h.UnmarshalJSON("\"0x" + std::string(62, 'a') + "\"");
  ASSERT_FALSE(r);
  // The length counts digits without the 0x prefix. The JSON reader names the type "common.Hash",
  // the text reader plain "Hash".
  EXPECT_EQ(r.error().message(), "hex string has length 62, want 64 for common.Hash");
  r = h.UnmarshalText("0x" + std::string(62, 'a'));
  EXPECT_EQ(r.error().message(), "hex string has length 62, want 64 for Hash");
  // h started as MaxHash, so this shows that neither failed read wrote to it.
  EXPECT_EQ(h, MaxHash);
  EXPECT_EQ(h.UnmarshalJSON("null").error().message(),
            "json: cannot unmarshal non-string into value of type common.Hash");

  Address a;
  ASSERT_TRUE(a.UnmarshalText("0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));  // wrong checksum
  EXPECT_EQ(a, HexToAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));
  EXPECT_EQ(a.UnmarshalJSON("\"0x12\"").error().message(),
            "hex string has length 2, want 40 for common.Address");
  EXPECT_EQ(a.UnmarshalText("0x12").error().message(),
            "hex string has length 2, want 40 for Address");
  ASSERT_TRUE(a.UnmarshalJSON("\"" + MaxAddress.MarshalText() + "\""));
  EXPECT_EQ(a, MaxAddress);
}

TEST(Format, Verbs) {
  Hash h = HexToHash("0xab");
  std::string digits = std::string(62, '0') + "ab";
  EXPECT_EQ(h.Format('x'), digits);
  EXPECT_EQ(h.Format('x', {.sharp = true}), "0x" + digits);
  EXPECT_EQ(h.Format('X', {.sharp = true}), "0X" + std::string(62, '0') + "AB");
  EXPECT_EQ(h.Format('v'), "0x" + digits);
  EXPECT_EQ(h.Format('q'), "\"0x" + digits + "\"");
  // An unknown verb wraps the bare digits, without 0x.
  EXPECT_EQ(h.Format('b'), "%!b(hash=" + digits + ")");
  std::string list = "[";
  for (int i = 0; i < 31; ++i) list += "0 ";
  // The d verb lists bytes in decimal: 31 zeros, then 0xab = 10 * 16 + 11 = 171.
  EXPECT_EQ(h.Format('d'), list + "171]");

  Address a = HexToAddress("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_EQ(a.Format('x'), "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  EXPECT_EQ(a.Format('X'), "5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED");
  EXPECT_EQ(a.Format('v'), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_EQ(fmt::format("{}", a), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  // The formatter reads "#" before the verb, so the flag has to come first.
  EXPECT_EQ(fmt::format("{:#x}", a), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  EXPECT_EQ(fmt::format("{:x}", h), digits);
  EXPECT_EQ(a.Format('z'), "%!z(address=5aaeb6053f3e94c9b9a09f33669435e7ef1beaed)");
}

TEST(Constants, Filled) {
  EXPECT_EQ(Big257, 257);
  EXPECT_EQ(Big32, 32);
  EXPECT_EQ(U2560, 0);
  // The two strings differ only in the length of the fraction: five digits match, three do not.
  EXPECT_TRUE(RE2::PartialMatch("1.23456s", prettyDurationRe()));
  EXPECT_FALSE(RE2::PartialMatch("1.234s", prettyDurationRe()));
}

}  // namespace
}  // namespace kiv::ethcommon
