/*
 * Takes mnemonics through derivation, address and bech32 text in one go and compares the final
 * string, so an error at any stage shows up as a different address. Refused mnemonics must give
 * the same verdict from deriveStakingKey and ValidMnemonic. The last test hands the real check to
 * loadMnemonic, which otherwise takes whatever check its caller supplies.
 */
#include "cmd/key.h"

#include <gtest/gtest.h>

#include "cmd/mnemonic.h"
#include "cmd/test_util.h"

namespace kiv::cmd {
namespace {

// The last word carries the checksum, so a test can spoil the phrase by changing that word and
// keep the word count.
constexpr char kAbandon[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr char kLegal[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Varies only the index of the default path. A failed derivation comes back as "error: ..." text,
// so the caller's comparison fails with the reason in view.
std::string ControlKey(std::string_view mnemonic, uint32_t index, std::string_view hrp) {
  stakingPath path = defaultStakingPath;
  path.index = index;
  auto key = deriveStakingKey(mnemonic, path);
  if (!key) return "error: " + std::string(key.error().message());
  return formatPAddr(hrp, key->Address().span());
}

// Expected values from independent BIP-39/BIP-32/bech32 libraries
// (testing/vectors/cmd/control_key.mjs).
TEST(DeriveStakingKey, MatchesIndependentLibraries) {
  struct Case {
    const char* mnemonic;
    uint32_t index;
    const char* hrp;
    const char* want;
  };
  // The first two rows share a key and differ only in the last six characters after the prefix,
  // because the bech32 checksum covers the prefix. Index 2147483648 is 2^31, the first hardened
  // child, and 4294967295 is the largest 32-bit index.
  const Case cases[] = {
      {kAbandon, 5u, "kiv", "P-kiv165p98ssvpl46pw2j4j5l0k64aegt6wg33yly4v"},
      {kAbandon, 5u, "dev", "P-dev165p98ssvpl46pw2j4j5l0k64aegt6wg3n59w9f"},
      {kAbandon, 0u, "kiv", "P-kiv1p9575chzhvcwvmvzaqh7yeld76r3af0hhl7ywm"},
      {kAbandon, 2147483648u, "kiv", "P-kiv1fkzn6r5j6dggnulvnzftnl2vy0jclec725zqcn"},  // hardened leaf
      {kAbandon, 4294967295u, "dev", "P-dev1xwaect06wtay4uafc6542rppjmhlllkm3ahmc3"},
      {kLegal, 5u, "kiv", "P-kiv1lms3dehvkztckc7jz45a9wvxsu9pqyr07uy0ug"},
      {kLegal, 0u, "dev", "P-dev1hdr9wmz4r3la4t6qxfysnfwvzg97f9v6cqeyz7"},
      {kLegal, 2147483648u, "dev", "P-dev12qrntqld09pdxyra7ha7l3n9dmvf7p30tkuk83"},
      {kLegal, 4294967295u, "kiv", "P-kiv1y2gdzaffqca0ur007hskzs6yctq028h76pr3pq"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControlKey(c.mnemonic, c.index, c.hrp), c.want) << c.mnemonic << " " << c.index;
  }
  // The mnemonic is trimmed first; the default path is m/44'/9000'/0'/0/5.
  EXPECT_EQ(ControlKey(std::string("\n  ") + kAbandon + " \n", 5, "kiv"),
            "P-kiv165p98ssvpl46pw2j4j5l0k64aegt6wg33yly4v");
  EXPECT_EQ(defaultStakingPath.index, 5u);
}

TEST(DeriveStakingKey, InvalidMnemonic) {
  const std::string cases[] = {
      "",
      "abandon abandon abandon",
      // A valid word count with a wrong checksum.
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
      "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
  };
  // The last case differs from a valid phrase only in its capital "A": letter case is not folded.
  for (const auto& m : cases) {
    auto key = deriveStakingKey(m, defaultStakingPath);
    ASSERT_FALSE(key.has_value()) << m;
    EXPECT_EQ(key.error().message(), "invalid BIP-39 mnemonic");
    EXPECT_FALSE(ValidMnemonic(m));
  }
  EXPECT_TRUE(ValidMnemonic(kLegal));
}

TEST(LoadMnemonic, RealCheckRejectsBadChecksum) {
  // Swaps the final "about", five characters, for "zoo": still twelve words, but no longer a valid
  // phrase.
  testing::ScopedEnv m("KIV_MNEMONIC", std::string(kAbandon).replace(std::string(kAbandon).size() - 5, 5, "zoo"));
  testing::ScopedEnv file_free("KMS_ENDPOINT", std::nullopt);
  // The empty file name sends the search on to the environment. A variable that is set but invalid
  // must end it with an error that names the variable.
  auto got = loadMnemonic("", "devnet", ValidMnemonic);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "env KIV_MNEMONIC: invalid BIP-39 mnemonic");
}

}  // namespace
}  // namespace kiv::cmd
