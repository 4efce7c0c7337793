/*
 * Checks verification against stored signatures: each parameter set must accept its own vector and
 * refuse it once the signature, message or context changes. A second test takes edge cases for
 * message and context length from the same catalogue, and the last one covers the errors for a
 * wrong key length and an unknown mode.
 */
#include "crypto/mldsa/mldsa.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"
#include "vectors/catalogue.h"

namespace kiv::crypto::mldsa {
namespace {

// Signatures made by @noble/post-quantum (testing/vectors/catalogues).
using Vector = vectors::Signature;
Vector Load(std::string_view name) { return vectors::CatalogueSignature(name); }

TEST(MLDSA, IndependentSignatures) {
  const std::pair<Mode, const char*> sets[] = {{MLDSA44, "ML-DSA-44"}, {MLDSA65, "ML-DSA-65"}, {MLDSA87, "ML-DSA-87"}};
  for (auto [mode, name] : sets) {
    SCOPED_TRACE(name);
    Vector v = Load(name);
    ASSERT_EQ(v.sig.size(), SignatureSize(mode));
    auto pk = PublicKeyFromBytes(v.pk, mode);
    ASSERT_TRUE(pk);
    EXPECT_EQ(pk->bytes().data(), v.pk.data());  // refers to the caller's bytes
    EXPECT_TRUE(pk->VerifySignatureCtx(v.msg, v.sig, v.ctx));

    // One flipped bit at the start, middle and end reaches different parts of the encoded
    // signature.
    for (size_t at : {size_t{0}, v.sig.size() / 2, v.sig.size() - 1}) {
      auto bad = v.sig;
      bad[at] ^= 0x01;
      EXPECT_FALSE(pk->VerifySignatureCtx(v.msg, bad, v.ctx)) << at;
    }
    auto msg = v.msg;
    msg.back() ^= 1;
    EXPECT_FALSE(pk->VerifySignatureCtx(msg, v.sig, v.ctx));
    EXPECT_FALSE(pk->VerifySignatureCtx(v.msg, v.sig, {}));  // wrong context
    auto ctx = v.ctx;
    ctx[0] ^= 1;
    EXPECT_FALSE(pk->VerifySignatureCtx(v.msg, v.sig, ctx));
    // One byte short, so the length check refuses it before the C code runs.
    EXPECT_FALSE(pk->VerifySignatureCtx(v.msg, std::span(v.sig).first(v.sig.size() - 1), v.ctx));
    // 256 is the first length over the limit of 255.
    std::vector<uint8_t> longCtx(256, 1);
    EXPECT_FALSE(pk->VerifySignatureCtx(v.msg, v.sig, longCtx));
  }
}

TEST(MLDSA, EdgeInputs) {
  // An empty message with a 255-byte context, and an empty context.
  auto j = vectors::Catalogue();
  int seen = 0;
  for (const auto& e : j["edges"]) {
    std::string name = e["name"];
    if (name.rfind("ML-DSA-", 0) != 0) continue;
    Mode mode = name == "ML-DSA-44" ? MLDSA44 : name == "ML-DSA-65" ? MLDSA65 : MLDSA87;
    auto h = [&](const char* k) { return *formatting::HexDecode(e[k].get<std::string>()); };
    auto key = h("publicKey"), msg = h("message"), ctx = h("context"), sig = h("signature");
    auto pk = PublicKeyFromBytes(key, mode);
    ASSERT_TRUE(pk) << name;
    EXPECT_TRUE(pk->VerifySignatureCtx(msg, sig, ctx)) << name;
    // The extra zero byte turns an empty context into a different one of length 1, and takes a
    // 255-byte context to 256, over the limit.
    ctx.push_back(0);
    EXPECT_FALSE(pk->VerifySignatureCtx(msg, sig, ctx)) << name;
    ++seen;
  }
  // Without this count, a catalogue with no matching names would pass without testing anything.
  EXPECT_EQ(seen, 2);
}

TEST(MLDSA, KeyChecks) {
  // Only the sizes matter here, as PublicKeyFromBytes does not look at the contents.
  std::vector<uint8_t> k1312(1312), k1952(1952);
  EXPECT_TRUE(PublicKeyFromBytes(k1312, MLDSA44));
  auto wrong = PublicKeyFromBytes(k1312, MLDSA65);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), ErrInvalidKeySize));
  // The mode is checked before the length, so the error is about the mode.
  auto mode = PublicKeyFromBytes(k1952, Mode(3));
  ASSERT_FALSE(mode);
  EXPECT_TRUE(Is(mode.error(), ErrInvalidMode));
  EXPECT_EQ(mode.error().message(), "invalid ML-DSA mode");
}

}  // namespace
}  // namespace kiv::crypto::mldsa
