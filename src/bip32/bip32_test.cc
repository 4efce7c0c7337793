/*
 * Checks key derivation against stored vectors and against public keys computed through the
 * secp256k1 wrapper. The vector tests walk down from a seed, while the others edit the fields of a
 * master key to reach depth wrap, public parents and malformed keys. Version expectations depend
 * on Init having run beforehand, since none of the tests calls it.
 */
#include "bip32/bip32.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bip39/bip39.h"
#include "crypto/secp256k1/secp256k1.h"
#include "formatting/hex.h"
#include "vectors/keys.h"

namespace kiv::bip32 {
namespace {

using formatting::HexEncode;

// Dereferences the decoder's result without a check, so it is meant for text known to be valid
// hex.
std::vector<uint8_t> Unhex(std::string_view s) { return *formatting::HexDecode(s); }

const nlohmann::json& Vectors() { return vectors::Keys(); }

// Reads the most significant byte first, so {0x80, 0, 0, 1} compares equal to the number
// 2147483649 in a vector.
uint32_t BE32(const std::array<uint8_t, 4>& b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

TEST(Bip32, PublishedVectors) {
  const auto& vectors = Vectors()["bip32"];
  ASSERT_EQ(vectors.size(), 4u);
  for (const auto& v : vectors) {
    auto key = NewMasterKey(Unhex(v["seed"].get<std::string>()));
    ASSERT_TRUE(key) << v["seed"];
    const auto& levels = v["levels"];
    // Level 0 is the master key, and path[depth] leads from one level to the next. The path
    // therefore needs one entry fewer than there are levels, and the last level derives nothing.
    for (size_t depth = 0; depth < levels.size(); ++depth) {
      const auto& want = levels[depth];
      SCOPED_TRACE(testing::Message() << v["seed"] << " depth " << depth);
      EXPECT_EQ(HexEncode(key->Key), want["private"]);
      EXPECT_EQ(HexEncode(key->ChainCode), want["chain_code"]);
      EXPECT_EQ(key->Depth, want["depth"].get<int>());
      EXPECT_EQ(BE32(key->ChildNumber), want["child_number"].get<uint32_t>());
      EXPECT_EQ(BE32(key->FingerPrint), want["fingerprint"].get<uint32_t>());
      EXPECT_EQ(key->Version, PrivateWalletVersion);
      EXPECT_TRUE(key->IsPrivate);
      if (depth + 1 < levels.size()) {
        auto child = key->NewChildKey(v["path"][depth].get<uint32_t>());
        ASSERT_TRUE(child);
        key = std::move(child);
      }
    }
  }
}

TEST(Bip32, VersionsAndEmptySeed) {
  EXPECT_EQ(HexEncode(PrivateWalletVersion), "0488ade4");
  EXPECT_EQ(HexEncode(PublicWalletVersion), "0488b21e");
  // No minimum seed length is enforced: HMAC over no data still yields 64 bytes, and their left
  // half is a valid key here.
  auto k = NewMasterKey({});
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Key.size(), 32u);
  EXPECT_EQ(k->Depth, 0);
  // A master key has no parent, so both fields keep their zero defaults.
  EXPECT_EQ(BE32(k->ChildNumber), 0u);
  EXPECT_EQ(BE32(k->FingerPrint), 0u);
}

TEST(Bip32, DepthWrapsAndParentUnchanged) {
  auto k = *NewMasterKey(Unhex("009e604a6e419cd6a010ed980eea3d8a"));
  // 255 is the largest depth one byte can hold. The child's 256 is expected to wrap to 0, not to
  // fail.
  k.Depth = 255;
  auto before = k.Key;
  // 0x7fffffff is the last normal index. One step further the index is hardened, and the HMAC
  // input changes from the public key to the private key.
  auto child = k.NewChildKey(FirstHardenedChild - 1);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Depth, 0);
  EXPECT_EQ(k.Key, before);
  EXPECT_EQ(BE32(child->ChildNumber), FirstHardenedChild - 1);
  EXPECT_NE(child->Key, k.NewChildKey(FirstHardenedChild)->Key);
}

// A public parent derives the public key of the private parent's child.
TEST(Bip32, PublicParentMatchesPrivateDerivation) {
  auto priv = *NewMasterKey(Unhex("009e604a6e419cd6a010ed980eea3d8a"));
  auto pubKey = crypto::secp256k1::ToPrivateKey(priv.Key)->PublicKey();
  // The copy keeps the chain code, which must match because it is the HMAC key for the child. Only
  // the key bytes, the flag and the version are replaced.
  Key pub = priv;
  pub.Key.assign(pubKey.Bytes().begin(), pubKey.Bytes().end());
  pub.IsPrivate = false;
  pub.Version = PublicWalletVersion;

  // Index 7 is normal, so both parents hash the same 33-byte public key and index and get the same
  // IL. One adds it to the private key, the other adds its point.
  auto privChild = *priv.NewChildKey(7);
  auto pubChild = pub.NewChildKey(7);
  ASSERT_TRUE(pubChild);
  auto want = crypto::secp256k1::ToPrivateKey(privChild.Key)->PublicKey();
  EXPECT_EQ(HexEncode(pubChild->Key), HexEncode(want.Bytes()));
  EXPECT_EQ(pubChild->ChainCode, privChild.ChainCode);
  EXPECT_EQ(pubChild->FingerPrint, privChild.FingerPrint);
  EXPECT_EQ(pubChild->Version, PublicWalletVersion);
  EXPECT_FALSE(pubChild->IsPrivate);

  // The hardened index is refused before the key bytes are looked at.
  EXPECT_TRUE(Is(pub.NewChildKey(FirstHardenedChild).error(), ErrHardnedChildPublicKey));
  EXPECT_EQ(pub.NewChildKey(FirstHardenedChild).error().message(),
            "Can't create hardened child for public key");
}

TEST(Bip32, MalformedParentsAreRejected) {
  auto priv = *NewMasterKey(Unhex("009e604a6e419cd6a010ed980eea3d8a"));
  Key pub = priv;
  pub.IsPrivate = false;
  // X = 5 has no square root of x³ + 7: no point, no child.
  pub.Key = std::vector<uint8_t>(33, 0);
  // The prefix and the length of 33 are well formed, so this key passes the size check and fails
  // only when it is parsed as a point.
  pub.Key[0] = 0x02;
  pub.Key[32] = 5;
  EXPECT_TRUE(Is(pub.NewChildKey(1).error(), ErrInvalidPublicKey));
  // Twenty bytes fail earlier, at the size check, with the same error.
  pub.Key.resize(20);
  EXPECT_TRUE(Is(pub.NewChildKey(1).error(), ErrInvalidPublicKey));
  Key badPriv = priv;
  // Zero has the right length but is outside the valid range 1 to N - 1.
  badPriv.Key = std::vector<uint8_t>(32, 0);
  EXPECT_EQ(badPriv.NewChildKey(1).error().message(), "Invalid private key");
  // Shrinking from 32 to 31 only drops a byte, and the fill value goes unused. The key must be
  // refused before the hardened branch copies 32 bytes out of it.
  badPriv.Key.resize(31, 1);
  EXPECT_TRUE(Is(badPriv.NewChildKey(FirstHardenedChild).error(), ErrInvalidPrivateKey));
}

// The tool's funding key: mnemonic, seed, m/44'/9000'/0'/0/5, key, address.
TEST(Bip32, FundingPathMatchesIndependentLibrary) {
  const auto& f = Vectors()["funding"];
  auto mnemonic = f["mnemonic"].get<std::string>();
  ASSERT_TRUE(bip39::IsMnemonicValid(mnemonic));
  auto seed = bip39::NewSeed(mnemonic, "");
  auto key = NewMasterKey(seed.span());
  ASSERT_TRUE(key);
  // Three hardened steps, then two normal ones. The child is computed in full before the
  // assignment replaces its parent.
  for (uint32_t i : {44u + FirstHardenedChild, 9000u + FirstHardenedChild, FirstHardenedChild, 0u, 5u}) {
    key = key->NewChildKey(i);
    ASSERT_TRUE(key);
  }
  EXPECT_EQ(HexEncode(key->Key), f["private"]);
  EXPECT_EQ(key->Key.size(), 32u);
  auto sk = crypto::secp256k1::ToPrivateKey(key->Key);
  ASSERT_TRUE(sk);
  EXPECT_EQ(HexEncode(sk->Address().span()), f["address"]);
  EXPECT_EQ(HexEncode(sk->PublicKey().Bytes()), f["compressed"]);
  EXPECT_EQ(crypto::secp256k1::PubkeyToAddress(sk->PublicKey().ToECDSA()).String(), f["eth_address"]);
}

}  // namespace
}  // namespace kiv::bip32
