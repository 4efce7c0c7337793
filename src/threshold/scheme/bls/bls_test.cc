/*
 * Exercises the BLS threshold scheme from the outside: its registration, its sizes, the parsing of
 * keys and signatures, and signing with one share. The signing test follows the whole path, from
 * secret key to key share, signer, signature share and verifier. The remaining tests pin down
 * refusals: values of another scheme, operations this scheme does not offer, and a second
 * registration. Error texts are compared in full, so rewording a message breaks these tests.
 */
#include "threshold/scheme/bls/bls.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace kiv::threshold::scheme::bls {
namespace {

using crypto::threshold::SchemeID;

TEST(BLSSchemeTest, RegisteredOnceAtStartUp) {
  // The test registers nothing itself, so the entry must already be there when its body runs.
  // Comparing whole lists also fails on a duplicate or an extra scheme.
  EXPECT_EQ(crypto::threshold::RegisteredSchemes(), std::vector<SchemeID>{SchemeID::SchemeBLS});
  Scheme s;
  EXPECT_EQ(s.Name(), "BLS Threshold");
  EXPECT_EQ(s.KeyShareSize(), 132);
  EXPECT_EQ(s.SignatureShareSize(), 100);
  EXPECT_EQ(s.SignatureSize(), 96);
  EXPECT_EQ(s.PublicKeySize(), 48);
}

namespace th = crypto::threshold;

// Fills 32 bytes of key material with `seed`, the shortest input BLS key generation accepts. The
// same seed gives the same key again, so tests can rebuild a key instead of passing it around.
crypto::bls::SecretKey Key(uint8_t seed) { return crypto::bls::SecretKey::FromIKM(std::vector<uint8_t>(32, seed)); }

TEST(BLSSchemeTest, ParsesPublicKeysAndSignatures) {
  Scheme s;
  auto sk = Key(1);
  auto pk = sk.PublicKey();
  const auto pkBytes = crypto::bls::PublicKeyToCompressedBytes(&pk);
  auto parsed = s.ParsePublicKey(pkBytes);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)->Bytes(), pkBytes);
  EXPECT_EQ((*parsed)->Bytes().size(), static_cast<size_t>(s.PublicKeySize()));

  auto sig = sk.Sign(std::vector<uint8_t>{'m'});
  const auto sigBytes = crypto::bls::SignatureToBytes(&sig);
  auto parsedSig = s.ParseSignature(sigBytes);
  ASSERT_TRUE(parsedSig) << parsedSig.error().message();
  EXPECT_EQ((*parsedSig)->Bytes(), sigBytes);
  EXPECT_EQ((*parsedSig)->Bytes().size(), static_cast<size_t>(s.SignatureSize()));

  // One byte short of the 48 a compressed key takes. The scheme puts its own prefix before the
  // cause, yet Is must still find the cause underneath.
  auto bad = s.ParsePublicKey(std::vector<uint8_t>(47, 0x80));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), crypto::bls::ErrFailedPublicKeyDecompress));
  EXPECT_EQ(bad.error().message(), "bls threshold: public key: couldn't decompress public key");
  // A valid public key is the wrong input here: it has 48 bytes where a signature has 96.
  auto badSig = s.ParseSignature(pkBytes);
  ASSERT_FALSE(badSig);
  EXPECT_EQ(badSig.error().message(), "bls threshold: signature: couldn't decompress signature");
}

TEST(BLSSchemeTest, SignsWithAShareAndVerifies) {
  Scheme s;
  // One party holding the whole key: its share's signature is the group's.
  auto sk = Key(2);
  auto group = std::make_shared<const PublicKey>(sk.PublicKey());
  auto share = NewKeyShare(1, sk, group);
  ASSERT_TRUE(share) << share.error().message();
  auto signer = s.NewSigner(*share);
  ASSERT_TRUE(signer) << signer.error().message();
  EXPECT_EQ((*signer)->Index(), 1);
  const std::vector<uint8_t> msg = {'c', 'h', 'a', 'i', 'n'}, other = {'x'};
  auto sigShare = (*signer)->SignShare(msg);
  ASSERT_TRUE(sigShare);
  // Held in a local because the prefix check below needs two iterators into the same vector, and
  // the later span must not outlive its bytes.
  const auto shareBytes = (*sigShare)->Bytes();
  ASSERT_EQ(shareBytes.size(), static_cast<size_t>(s.SignatureShareSize()));
  // A share starts with its index as four big-endian bytes, so index 1 reads 0, 0, 0, 1. The
  // 96-byte signature follows, which makes 100.
  EXPECT_EQ(std::vector<uint8_t>(shareBytes.begin(), shareBytes.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));

  auto verifier = s.NewVerifier(group);
  ASSERT_TRUE(verifier) << verifier.error().message();
  EXPECT_TRUE((*verifier)->VerifyShare(msg, **sigShare, *(*signer)->PublicShare()));
  EXPECT_FALSE((*verifier)->VerifyShare(other, **sigShare, *(*signer)->PublicShare()));
  // A well-formed key from another seed, so the refusal comes from the signature check and not
  // from a malformed key.
  PublicKey stranger(Key(3).PublicKey());
  EXPECT_FALSE((*verifier)->VerifyShare(msg, **sigShare, stranger));

  // Skipping the four index bytes leaves a plain signature. It verifies under the group key only
  // because this one share holds the whole key; shares of a split key would have to be combined
  // first.
  auto sig = s.ParseSignature(std::span<const uint8_t>(shareBytes).subspan(4));
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_TRUE((*verifier)->Verify(msg, **sig));
  EXPECT_FALSE((*verifier)->Verify(other, **sig));
}

// Values of some other scheme.
struct OtherKey : th::PublicKey {
  std::vector<uint8_t> Bytes() const override { return {}; }
};
// Carries a valid index, so NewSigner has to refuse it for its type and not for its number.
struct OtherShare : th::KeyShare {
  int Index() const override { return 1; }
  std::shared_ptr<const th::PublicKey> GroupKey() const override { return nullptr; }
  std::shared_ptr<const th::PublicKey> PublicShare() const override { return nullptr; }
};

TEST(BLSSchemeTest, RefusesValuesOfOtherSchemes) {
  Scheme s;
  auto signer = s.NewSigner(std::make_shared<OtherShare>());
  ASSERT_FALSE(signer);
  EXPECT_TRUE(Is(signer.error(), ErrWrongScheme));
  EXPECT_EQ(signer.error().message(), "bls threshold: NewSigner: value of another scheme");
  EXPECT_FALSE(s.NewSigner(nullptr));
  auto verifier = s.NewVerifier(std::make_shared<OtherKey>());
  ASSERT_FALSE(verifier);
  EXPECT_TRUE(Is(verifier.error(), ErrWrongScheme));
  EXPECT_FALSE(s.NewVerifier(nullptr));
  // Index 0 is refused: in Shamir sharing the polynomial's value at zero is the secret itself. The
  // next line keeps a good index and drops the group key instead.
  EXPECT_FALSE(NewKeyShare(0, Key(4), std::make_shared<const PublicKey>(Key(4).PublicKey())));
  EXPECT_FALSE(NewKeyShare(1, Key(4), nullptr));
}

TEST(BLSSchemeTest, OtherOperationsAreNotSupported) {
  Scheme s;
  auto group = std::make_shared<const PublicKey>(Key(5).PublicKey());
  struct Case {
    const char* op;
    Result<void> got;
  };
  // The operations return results of different types; this keeps just success or the error, so
  // that one table can hold them all.
  auto drop = [](const auto& r) -> Result<void> {
    if (r) return {};
    return Fail(r.error());
  };
  // The two parse calls get buffers of exactly the expected size, so their refusal cannot be put
  // down to a wrong length.
  std::vector<Case> cases = {
      {"NewAggregator", drop(s.NewAggregator(group))},
      {"NewDKG", drop(s.NewDKG(th::DKGConfig{2, 3, 1, nullptr}))},
      {"NewTrustedDealer", drop(s.NewTrustedDealer(th::DealerConfig{2, 3, nullptr}))},
      {"ParseKeyShare", drop(s.ParseKeyShare(std::vector<uint8_t>(KeyShareSize)))},
      {"ParseSignatureShare", drop(s.ParseSignatureShare(std::vector<uint8_t>(SignatureShareSize)))},
  };
  for (const auto& c : cases) {
    // Stops the test on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(c.got) << c.op;
    EXPECT_TRUE(Is(c.got.error(), th::ErrNotSupported)) << c.op;
    EXPECT_EQ(c.got.error().message(), std::string("bls threshold: ") + c.op + ": not supported by this scheme");
  }
}

TEST(BLSSchemeDeathTest, SecondRegistrationStops) {
  // The scheme is registered before any test runs, so this single call is already the second
  // registration. It runs in a child process, and the panic text must open that child's error
  // output.
  EXPECT_DEATH(Init(), "^panic: threshold: scheme BLS already registered\n");
}

TEST(BLSSchemeTest, SchemeIDText) {
  struct Case {
    int id;
    const char* want;
  } cases[] = {{0, "Unknown"}, {1, "FROST"}, {2, "CMP"}, {3, "BLS"},
               {4, "Saffle"},  {9, "Unknown"}, {255, "Unknown"}};
  // Zero and the numbers without a scheme, such as 9 and 255, must all give "Unknown" instead of
  // failing.
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::threshold::String(static_cast<SchemeID>(c.id)), c.want);
  }
}

}  // namespace
}  // namespace kiv::threshold::scheme::bls
