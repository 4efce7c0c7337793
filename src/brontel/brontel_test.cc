/*
 * Checks signature verification against stored vectors. Three parameter sets must each accept
 * their catalogue signature and refuse it once the signature, message, context or key changes; one
 * set also runs through the stored edge cases. The last test hands VerifyCtx faulty arguments and
 * pins which error comes back, so the order of its checks is part of what is tested.
 */
#include "brontel/brontel.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"
#include "vectors/catalogue.h"

namespace kiv::brontel {
namespace {

// Signatures made by @noble/post-quantum (testing/vectors/catalogues).
using Vector = vectors::Signature;
Vector Load(std::string_view name) { return vectors::CatalogueSignature(name); }

const Params* kSets[] = {&ParamsM192s, &ParamsM192f, &ParamsM256s};

TEST(SLHDSA, IndependentSignatures) {
  for (const Params* p : kSets) {
    SCOPED_TRACE(String(p->ID));
    Vector v = Load(String(p->ID));
    ASSERT_EQ(v.pk.size(), static_cast<size_t>(p->PublicKeySize));
    ASSERT_EQ(v.sig.size(), static_cast<size_t>(p->SignatureSize));
    PublicKey pk{p->Mode, v.pk};
    Signature sig{p->Mode, v.sig};
    EXPECT_TRUE(VerifyCtx(p, &pk, v.msg, v.ctx, &sig));

    // A flipped bit anywhere that matters: randomness, FORS, each hypertree
    // layer's end, the message, the context, the key.
    for (size_t at : {size_t{0}, static_cast<size_t>(p->N) + 5, v.sig.size() / 2, v.sig.size() - 1}) {
      Signature bad = sig;
      // The middle and last positions both fall in the hypertree part: for 192s, byte 8112 of
      // 16224, where FORS ends at 6144.
      bad.Bytes[at] ^= 0x01;
      auto r = VerifyCtx(p, &pk, v.msg, v.ctx, &bad);
      ASSERT_FALSE(r) << at;
      EXPECT_TRUE(Is(r.error(), ErrInvalidSignature));
    }
    auto msg = v.msg;
    // The edits to msg[0] and ctx.back() need a vector whose message and context are both
    // non-empty.
    msg[0] ^= 0x80;
    EXPECT_FALSE(VerifyCtx(p, &pk, msg, v.ctx, &sig));
    auto ctx = v.ctx;
    ctx.back() ^= 1;
    EXPECT_FALSE(VerifyCtx(p, &pk, v.msg, ctx, &sig));
    EXPECT_FALSE(VerifyCtx(p, &pk, v.msg, {}, &sig));
    PublicKey badKey = pk;
    badKey.Bytes.back() ^= 1;
    EXPECT_FALSE(VerifyCtx(p, &badKey, v.msg, v.ctx, &sig));
    // Calls the lower function directly: its own length check must refuse a signature one byte
    // short.
    EXPECT_FALSE(slhVerify(p->ID, v.pk, v.msg, v.ctx, std::span(v.sig).first(v.sig.size() - 1)));
  }
}

TEST(SLHDSA, EdgeInputs) {
  // An empty message with a 255-byte context, and an empty context.
  auto j = vectors::Catalogue();
  int seen = 0;
  for (const auto& e : j["edges"]) {
    if (e["name"] != "SLH-DSA-SHAKE-192f") continue;
    auto h = [&](const char* k) { return *formatting::HexDecode(e[k].get<std::string>()); };
    PublicKey pk{ModeM192f, h("publicKey")};
    Signature sig{ModeM192f, h("signature")};
    auto msg = h("message"), ctx = h("context");
    EXPECT_TRUE(VerifyCtx(&ParamsM192f, &pk, msg, ctx, &sig)) << ctx.size();
    // Appending works even for the empty message, which has no byte to flip.
    msg.push_back(0);
    EXPECT_FALSE(VerifyCtx(&ParamsM192f, &pk, msg, ctx, &sig));
    ++seen;
  }
  // Without the count, a catalogue lacking this name would skip every entry and the test would
  // still pass.
  EXPECT_EQ(seen, 2);
}

TEST(VerifyCtx, ChecksInOrder) {
  Vector v = Load("SLH-DSA-SHAKE-192s");
  PublicKey pk{ModeM192s, v.pk};
  Signature sig{ModeM192s, v.sig};
  Params tampered = ParamsM192s;
  tampered.SeedSize = 72;
  Params unknown = ParamsM192s;
  unknown.Mode = Mode(4);
  PublicKey wrongMode{ModeM256s, v.pk};
  // One byte under the 48 (2 * 24) that this set needs.
  PublicKey shortKey{ModeM192s, std::vector<uint8_t>(47)};
  Signature otherSize{ModeM192s, std::vector<uint8_t>(ParamsM192f.SignatureSize)};
  std::vector<uint8_t> ctx255(255, 'c'), ctx256(256, 'c');
  struct Case {
    const Params* p;
    const PublicKey* pk;
    std::span<const uint8_t> ctx;
    const Signature* sig;
    const Sentinel* want;
  };
  // Where a row has several faults, the expected error is that of the earliest check: shortKey
  // comes with otherSize, yet the key's size must be reported.
  const Case cases[] = {
      {nullptr, &pk, v.ctx, &sig, &ErrNilParams},
      {&unknown, nullptr, v.ctx, nullptr, &ErrUnknownMode},
      {&tampered, nullptr, v.ctx, nullptr, &ErrParamsTampered},  // before the key is looked at
      {&ParamsM192s, nullptr, v.ctx, &sig, &ErrNilPublicKey},
      {&ParamsM192s, &pk, v.ctx, nullptr, &ErrNilSignature},
      {&ParamsM192s, &wrongMode, v.ctx, &sig, &ErrModeMismatch},
      {&ParamsM192s, &shortKey, v.ctx, &otherSize, &ErrPublicKeyWrongSize},
      {&ParamsM192s, &pk, v.ctx, &otherSize, &ErrSignatureWrongSize},
      {&ParamsM192s, &pk, ctx256, &sig, &ErrCtxTooLong},
      {&ParamsM192s, &pk, ctx255, &sig, &ErrInvalidSignature},  // 255 bytes pass the length check
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto r = VerifyCtx(c.p, c.pk, v.msg, c.ctx, c.sig);
    ASSERT_FALSE(r) << i;
    EXPECT_TRUE(Is(r.error(), *c.want)) << i << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace kiv::brontel
