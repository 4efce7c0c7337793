/*
 * Checks mnemonic decoding and seed derivation against stored vectors, then the error cases and
 * the white-space rules. Errors are compared by message because the unknown-word error includes
 * the word itself; two sentinels are also matched with Is. The tests rely on the English list
 * being active already, as none of them calls Init.
 */
#include "bip39/bip39.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formatting/hex.h"
#include "vectors/keys.h"

namespace kiv::bip39 {
namespace {

using formatting::HexEncode;

const nlohmann::json& Vectors() { return vectors::Keys(); }

// Encodes 16 zero bytes: "abandon" is index 0 and "about" is index 3, whose low four bits are the
// checksum.
constexpr std::string_view kZero12 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(Bip39, PublishedEnglishVectors) {
  // The first published vector, spelled out.
  EXPECT_EQ(HexEncode(NewSeed(kZero12, "TREZOR").span()),
            "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1"
            "c92f2cf141630c7a3c4ab7c81b2f001698e7463b04");
  const auto& vectors = Vectors()["bip39"];
  ASSERT_EQ(vectors.size(), 24u);
  EXPECT_EQ(vectors[1]["mnemonic"],
            "legal winner thank year wave sausage worth useful legal winner thank yellow");
  // Each mnemonic is taken both ways, back to its entropy and, with its own passphrase, on to its
  // seed.
  for (const auto& v : vectors) {
    auto mnemonic = v["mnemonic"].get<std::string>();
    auto e = EntropyFromMnemonic(mnemonic);
    ASSERT_TRUE(e) << mnemonic << ": " << e.error().message();
    EXPECT_EQ(HexEncode(*e), v["entropy"]);
    EXPECT_TRUE(IsMnemonicValid(mnemonic));
    EXPECT_EQ(HexEncode(NewSeed(mnemonic, v["passphrase"].get<std::string>()).span()), v["seed"]);
  }
}

TEST(Bip39, InvalidMnemonics) {
  // Joins n copies of a word with single spaces and none in front.
  auto words = [](int n, std::string_view w) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(w);
    return s;
  };
  // 27 is a multiple of three but above the largest size, so divisibility alone must not pass.
  // Twelve times "abandon" consists of known words and fails only at the checksum, and "About"
  // shows that lookup is case-sensitive.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "Invalid mnenomic"},
      {" \t\n ", "Invalid mnenomic"},
      {words(11, "abandon"), "Invalid mnenomic"},
      {words(13, "abandon"), "Invalid mnenomic"},
      {words(27, "abandon"), "Invalid mnenomic"},
      {words(13, "notaword"), "Invalid mnenomic"},  // counted before any lookup
      {words(12, "abandon"), "Checksum incorrect"},
      {words(11, "abandon") + " About", "word `About` not found in reverse map"},
      {"abaco " + words(11, "abandon"), "word `abaco` not found in reverse map"},  // Italian only
  };
  for (const auto& c : cases) {
    auto e = EntropyFromMnemonic(c.in);
    ASSERT_FALSE(e) << c.in;
    EXPECT_EQ(e.error().message(), c.want) << c.in;
    EXPECT_FALSE(IsMnemonicValid(c.in));
  }
  EXPECT_TRUE(Is(EntropyFromMnemonic(words(12, "abandon")).error(), ErrChecksumIncorrect));
  EXPECT_TRUE(Is(EntropyFromMnemonic("").error(), ErrInvalidMnemonic));
}

TEST(Bip39, WhiteSpaceRunsSplitWordsButSeedUsesExactBytes) {
  std::string spaced(kZero12);
  // Only the first separator is replaced, here by a mixed run that must not produce empty words.
  // The two spaces below are multi-byte, so splitting has to work on code points, not bytes.
  spaced.replace(spaced.find(' '), 1, "\t\n  ");
  std::string nbsp(kZero12);
  nbsp.replace(nbsp.find(' '), 1, "\xc2\xa0");       // no-break space
  std::string ideo(kZero12);
  ideo.replace(ideo.find(' '), 1, "\xe3\x80\x80");   // ideographic space
  for (const auto& s : {spaced, nbsp, ideo, "  " + std::string(kZero12) + "\n"}) {
    auto e = EntropyFromMnemonic(s);
    ASSERT_TRUE(e) << s;
    EXPECT_EQ(*e, std::vector<uint8_t>(16, 0));  // full length despite zero high bits
  }
  // Both texts decode to the same entropy, yet PBKDF2 sees different bytes and gives different
  // seeds.
  EXPECT_NE(HexEncode(NewSeed(spaced, "").span()), HexEncode(NewSeed(kZero12, "").span()));
}

TEST(Bip39, FundingMnemonic) {
  auto m = Vectors()["funding"]["mnemonic"].get<std::string>();
  auto e = EntropyFromMnemonic(m);
  ASSERT_TRUE(e);
  // 32 bytes correspond to 24 words: 24 / 3 * 4.
  EXPECT_EQ(e->size(), 32u);
}

}  // namespace
}  // namespace kiv::bip39
