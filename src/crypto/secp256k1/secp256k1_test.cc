/*
 * Checks the key, signature, cache and curve code against stored vectors, against known values for
 * small private keys, and against each other, such as signing followed by recovery. Failures are
 * checked by their error value or message, and programming errors by death tests that expect the
 * process to stop. The tests use the library context and the process-wide cache, so start-up must
 * have run before them: RecoverCache() stops the process otherwise.
 */
#include "crypto/secp256k1/secp256k1.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/cb58/cb58.h"
#include "crypto/hash/hashing.h"
#include "crypto/secp256k1/curve.h"
#include "crypto/secp256k1/glue.h"
#include "crypto/secp256k1/recover_cache.h"
#include "formatting/hex.h"
#include "vectors/keys.h"

namespace kiv::crypto::secp256k1 {
namespace {

using formatting::HexEncode;

std::vector<uint8_t> Unhex(std::string_view s) { return *formatting::HexDecode(s); }

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

const nlohmann::json& Vectors() { return vectors::Keys(); }

constexpr std::string_view kNHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

TEST(ToPrivateKey, Errors) {
  // Each case breaks one rule: the length, the lower bound or the upper bound. N itself is in the
  // list because the limit is exclusive.
  struct Case {
    std::vector<uint8_t> in;
    std::string_view want;
  } cases[] = {
      {std::vector<uint8_t>(31, 1), "private key has unexpected length, expected 32"},
      {std::vector<uint8_t>(33, 1), "private key has unexpected length, expected 32"},
      {{}, "private key has unexpected length, expected 32"},
      {std::vector<uint8_t>(32, 0), "invalid private key, zero or negative"},
      {Unhex(kNHex), "invalid private key, >=N"},
      {std::vector<uint8_t>(32, 0xff), "invalid private key, >=N"},
  };
  for (const auto& c : cases) {
    auto k = ToPrivateKey(c.in);
    ASSERT_FALSE(k.has_value()) << HexEncode(c.in);
    EXPECT_EQ(k.error().message(), c.want);
  }
  auto nMinus1 = Unhex(kNHex);
  // N ends in 0x41, so lowering the last byte gives 0x40 with no borrow: the largest key that is
  // accepted.
  nMinus1.back() -= 1;
  EXPECT_TRUE(ToPrivateKey(nMinus1).has_value());
}

TEST(ToPrivateKey, KeepsOwnCopy) {
  std::vector<uint8_t> b(32, 0);
  b[31] = 1;
  auto k = ToPrivateKey(b);
  ASSERT_TRUE(k);
  b[31] = 2;
  EXPECT_EQ(k->Bytes()[31], 1);
}

TEST(Keys, MatchIndependentLibrary) {
  for (const auto& v : Vectors()["keys"]) {
    auto sk = ToPrivateKey(Unhex(v["private"].get<std::string>()));
    ASSERT_TRUE(sk) << v["private"];
    auto pk = sk->PublicKey();
    EXPECT_EQ(HexEncode(pk.Bytes()), v["compressed"]);
    EXPECT_EQ(HexEncode(pk.CompressedBytes()), v["compressed"]);
    EXPECT_EQ(HexEncode(sk->Address().span()), v["address"]);
    EXPECT_EQ(PubkeyToAddress(pk.ToECDSA()).String(), v["eth_address"]);
    auto parsed = ToPublicKey(Unhex(v["uncompressed"].get<std::string>()));
    ASSERT_TRUE(parsed);
    // Equality compares the compressed bytes and the valid flag, not the point, so the points are
    // compared apart below.
    EXPECT_EQ(*parsed, pk);
    auto fromCompressed = ToPublicKey(pk.Bytes());
    ASSERT_TRUE(fromCompressed);
    EXPECT_EQ(fromCompressed->ToECDSA(), pk.ToECDSA());
  }
}

// 1·G is G itself, so the expected bytes are the X of the generator after the tag 0x02, which
// marks an even Y.
TEST(Keys, KeyOneIsTheGenerator) {
  std::vector<uint8_t> one(32, 0);
  one[31] = 1;
  auto pk = ToPrivateKey(one)->PublicKey();
  EXPECT_EQ(HexEncode(pk.Bytes()),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_EQ(pk.Address().String(), *cb58::Encode(Unhex("751e76e8199196d454941c45d1b3a323f1433bd6")));
  EXPECT_EQ(pk.String(), *cb58::Encode(pk.Bytes()));
}

TEST(Sign, MatchesIndependentLibraryAndRecovers) {
  for (const auto& v : Vectors()["signatures"]) {
    auto sk = ToPrivateKey(Unhex(v["private"].get<std::string>()));
    ASSERT_TRUE(sk);
    auto digest = Unhex(v["digest"].get<std::string>());
    auto sig = sk->SignHash(digest);
    ASSERT_TRUE(sig);
    // An exact match is possible because the RFC 6979 nonce depends on the key and digest alone,
    // with no random input.
    EXPECT_EQ(HexEncode(*sig), v["signature"]) << v["message"];
    auto msg = v["message"].get<std::string>();
    // Holds only if the vector's digest is the SHA-256 of its message, so this checks the hashing
    // step too.
    EXPECT_EQ(*sk->Sign(Bytes(msg)), *sig);
    EXPECT_EQ(*sk->SignArray(Bytes(msg)), *sk->SignHashArray(digest));

    auto rec = RecoverPublicKeyFromHash(digest, *sig);
    ASSERT_TRUE(rec);
    EXPECT_EQ(*rec, sk->PublicKey());
    EXPECT_EQ(*RecoverPublicKey(Bytes(msg), *sig), sk->PublicKey());
    EXPECT_TRUE(sk->PublicKey().VerifyHash(digest, *sig));
    auto bad = *sig;
    // Byte 10 lies in R, which fills bytes 0 to 31; one flipped bit there must be enough to fail.
    bad[10] ^= 1;
    EXPECT_FALSE(sk->PublicKey().VerifyHash(digest, bad));
  }
}

TEST(Sign, Errors) {
  std::vector<uint8_t> one(32, 0);
  one[31] = 1;
  auto sk = *ToPrivateKey(one);
  EXPECT_EQ(sk.SignHash(std::vector<uint8_t>(31)).error().message(),
            "invalid message length, need 32 bytes");
  // The digest has the right length in these calls, so the error comes from the secret: zero, then
  // N, then 31 bytes.
  EXPECT_TRUE(Is(Sign(std::vector<uint8_t>(32), std::vector<uint8_t>(32, 0)).error(), ErrInvalidKey));
  EXPECT_TRUE(Is(Sign(std::vector<uint8_t>(32), Unhex(kNHex)).error(), ErrInvalidKey));
  EXPECT_TRUE(Is(Sign(std::vector<uint8_t>(32), std::vector<uint8_t>(31, 1)).error(), ErrInvalidKey));
  EXPECT_TRUE(Is(PrivateKey().SignHash(std::vector<uint8_t>(32)).error(), ErrInvalidKey));
  // Deterministic nonces.
  auto d = crypto::hash::ComputeHash256Array(Bytes("same"));
  EXPECT_EQ(*sk.SignHash(d), *sk.SignHash(d));
  // IDs 2 and 3 need a nonce point whose X is N or more, which is far too rare to meet here.
  EXPECT_LE((*sk.SignHash(d))[64], 1);
}

TEST(Recover, HostileSignaturesAreErrors) {
  std::vector<uint8_t> one(32, 0);
  one[31] = 1;
  auto sk = *ToPrivateKey(one);
  auto d = crypto::hash::ComputeHash256Array(Bytes("m"));
  auto sig = *sk.SignHashArray(d);
  auto recid4 = sig;
  recid4[64] = 4;
  auto rAboveN = sig;
  // R becomes 2^256 - 1, which is above N and so cannot be a scalar.
  std::fill(rAboveN.begin(), rAboveN.begin() + 32, 0xff);
  // Zero R and S pass the length and recovery ID checks and fail only in the recovery itself.
  auto zeroSig = Signature{};
  struct Case {
    std::vector<uint8_t> sig;
    const Sentinel& want;
  } cases[] = {
      {{sig.begin(), sig.end() - 1}, ErrInvalidSigLen},
      {{recid4.begin(), recid4.end()}, ErrInvalidRecoveryID},
      {{rAboveN.begin(), rAboveN.end()}, ErrRecoverFailed},
      {{zeroSig.begin(), zeroSig.end()}, ErrRecoverFailed},
  };
  for (const auto& c : cases) {
    auto r = RecoverPublicKeyFromHash(d, c.sig);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().message();
  }
  EXPECT_TRUE(Is(RecoverPublicKeyFromHash(std::span(d).first(31), sig).error(), ErrInvalidMsgLen));
}

TEST(RecoverCache, RemembersOnlySuccess) {
  auto cache = NewRecoverCache(4);
  std::vector<uint8_t> two(32, 0);
  two[31] = 2;
  auto sk = *ToPrivateKey(two);
  auto d = crypto::hash::ComputeHash256Array(Bytes("m"));
  auto sig = *sk.SignHashArray(d);
  EXPECT_EQ(*cache->RecoverPublicKeyFromHash(d, sig), sk.PublicKey());
  EXPECT_EQ(*cache->RecoverPublicKeyFromHash(d, sig), sk.PublicKey());
  EXPECT_EQ(cache->Len(), 1u);
  // A changed recovery ID makes a new lookup key, so this misses, fails on the range check and is
  // not stored.
  sig[64] = 9;
  EXPECT_FALSE(cache->RecoverPublicKeyFromHash(d, sig));
  EXPECT_EQ(cache->Len(), 1u);
  EXPECT_EQ(RecoverCache().cache.capacity(), 2048);
}

TEST(PrivateKeyText, RoundTripAndErrors) {
  std::vector<uint8_t> raw(32, 7);
  auto sk = *ToPrivateKey(raw);
  std::string text = sk.String();
  EXPECT_TRUE(text.starts_with("PrivateKey-"));
  EXPECT_EQ(text, sk.MarshalText());

  PrivateKey parsed;
  EXPECT_EQ(parsed.String(), "null");
  ASSERT_TRUE(parsed.UnmarshalText(text));
  EXPECT_EQ(parsed, sk);
  ASSERT_TRUE(parsed.UnmarshalText("null"));
  EXPECT_EQ(parsed, sk);

  PrivateKey fromJSON;
  ASSERT_TRUE(fromJSON.UnmarshalJSON("\"" + text + "\""));
  EXPECT_EQ(fromJSON, sk);
  PrivateKey unquoted;
  ASSERT_TRUE(unquoted.UnmarshalJSON(text));
  EXPECT_EQ(unquoted, sk);

  // "PrivateKey" lacks the hyphen, and the lower-case prefix fails because the match is exact; 11
  // is the length of the prefix. The last two decode well and are refused by ToPrivateKey, whose
  // messages pass through.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"PrivateKey", "private key missing PrivateKey- prefix"},
      {"privatekey-" + text.substr(11), "private key missing PrivateKey- prefix"},
      {"PrivateKey-" + *cb58::Encode(std::vector<uint8_t>(31, 7)),
       "private key has unexpected length, expected 32"},
      {"PrivateKey-" + *cb58::Encode(std::vector<uint8_t>(32, 0)),
       "invalid private key, zero or negative"},
  };
  for (const auto& c : cases) {
    auto r = parsed.UnmarshalText(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(parsed, sk);  // unchanged
  }
  // A cb58 decoding error comes back unchanged.
  auto r = parsed.UnmarshalText("PrivateKey-0OIl");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), cb58::ErrBase58Decoding));
  EXPECT_EQ(PublicKey().String(), "null");
}

TEST(PrivateKey, MovedFromKeyIsWiped) {
  auto sk = *ToPrivateKey(std::vector<uint8_t>(32, 9));
  // A std::array of bytes has no cheaper move than a copy, so the zero bytes seen below come from
  // the explicit wipe.
  PrivateKey moved = std::move(sk);
  EXPECT_FALSE(sk.valid());  // NOLINT: checking the moved-from state on purpose
  EXPECT_EQ(sk.String(), "null");
  for (uint8_t b : sk.Bytes()) EXPECT_EQ(b, 0);
  EXPECT_TRUE(moved.valid());
}

TEST(ToPublicKey, RejectsPointsOffTheCurve) {
  auto good = ToPrivateKey(std::vector<uint8_t>(32, 3))->PublicKey();
  auto offCurve = std::vector<uint8_t>(good.Bytes().begin(), good.Bytes().end());
  // 0x05 is no valid tag for 33 bytes, where 0x02 and 0x03 are, so this one fails on its tag and
  // not on the curve equation.
  offCurve[0] = 0x05;
  std::vector<uint8_t> xAboveP(33, 0xff);
  xAboveP[0] = 0x02;
  for (const auto& b : {offCurve, xAboveP, std::vector<uint8_t>(32, 2), std::vector<uint8_t>{}}) {
    auto r = ToPublicKey(b);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrInvalidPublicKey));
  }
}

TEST(BitCurve, ScalarMultRejectsBadPointsAndScalars) {
  const auto& c = S256();
  uint8_t two[32] = {};
  two[31] = 2;
  auto p2 = c.ScalarBaseMult(two);
  ASSERT_TRUE(p2);
  auto key2 = ToPrivateKey(two)->PublicKey().ToECDSA();
  EXPECT_EQ(To32(p2->first), key2.X);
  EXPECT_EQ(To32(p2->second), key2.Y);
  // Short scalars are left-padded.
  uint8_t shortTwo[1] = {2};
  EXPECT_EQ(*c.ScalarBaseMult(shortTwo), *p2);

  // Another point: 3·(2G) = 6G.
  uint8_t three[1] = {3}, six[1] = {6};
  EXPECT_EQ(*c.ScalarMult(p2->first, p2->second, three), *c.ScalarBaseMult(six));

  EXPECT_FALSE(c.ScalarMult(c.Gx, c.Gy + 1, two));      // off the curve
  EXPECT_FALSE(c.ScalarMult(c.Gx + c.P, c.Gy, two));    // X ≥ P keeps its low 32 bytes: off curve
  EXPECT_FALSE(c.ScalarMult(0, 0, two));                // no point at infinity
  auto n = Unhex(kNHex);
  // N·G and 0·G are the point at infinity, which has no affine coordinates, so there is no result.
  EXPECT_FALSE(c.ScalarBaseMult(n));
  EXPECT_FALSE(c.ScalarBaseMult(std::vector<uint8_t>(32, 0)));
  // More than 32 bytes is a caller's mistake and stops the process, unlike a bad value, which
  // gives an empty result.
  EXPECT_DEATH(c.ScalarBaseMult(std::vector<uint8_t>(33, 1)), "can't handle scalars > 256 bits");
}

TEST(BitCurve, ExtScalarMulLeavesBufferOnFailure) {
  uint8_t point[64];
  auto g = To32(S256().Gx), gy = To32(S256().Gy);
  std::memcpy(point, g.data(), 32);
  std::memcpy(point + 32, gy.data(), 32);
  uint8_t before[64];
  std::memcpy(before, point, 64);
  auto n = Unhex(kNHex);
  // N and zero lie just outside the allowed range at each end; the multiplication works in place,
  // so the buffer must survive both refusals.
  EXPECT_EQ(secp256k1_ext_scalar_mul(context(), point, n.data()), 0);
  EXPECT_EQ(std::memcmp(before, point, 64), 0);
  uint8_t zero[32] = {};
  EXPECT_EQ(secp256k1_ext_scalar_mul(context(), point, zero), 0);
  EXPECT_EQ(std::memcmp(before, point, 64), 0);
}

TEST(BitCurve, AddAndDouble) {
  const auto& c = S256();
  auto mult = [&](uint8_t k) {
    uint8_t s[1] = {k};
    return *c.ScalarBaseMult(s);
  };
  // Equal points have no chord slope, since X2 - X1 is zero, so Add has to double here.
  EXPECT_EQ(c.Add(c.Gx, c.Gy, c.Gx, c.Gy), mult(2));
  EXPECT_EQ(c.Double(c.Gx, c.Gy), mult(2));
  auto p2 = mult(2);
  EXPECT_EQ(c.Add(c.Gx, c.Gy, p2.first, p2.second), mult(3));
  // (0, 0) stands for infinity and adds nothing.
  EXPECT_EQ(c.Add(0, 0, c.Gx, c.Gy), (BigPoint{c.Gx, c.Gy}));
  // P - Gy is the Y of -G, so the sum is infinity.
  EXPECT_EQ(c.Add(c.Gx, c.Gy, c.Gx, c.P - c.Gy), (BigPoint{0, 0}));
  EXPECT_TRUE(c.IsOnCurve(c.Gx, c.Gy));
  EXPECT_FALSE(c.IsOnCurve(c.Gx, c.Gy + 1));
  EXPECT_EQ(c.Params().BitSize, 256);
  EXPECT_EQ(secp256k1halfN, c.N / 2);
  auto m = c.Marshal(c.Gx, c.Gy);
  EXPECT_EQ(m[0], 0x04);
  EXPECT_EQ(HexEncode(std::span(m).subspan(1, 32)),
            "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(Glue, StopsOnProgrammingErrors) {
  // (1, 1) is off the curve: Y² is 1 but X³ + 7 is 8.
  Point off;
  off.X[31] = 1;
  off.Y[31] = 1;
  EXPECT_DEATH(CompressPubkey(off), "libsecp256k1 error");
  uint8_t sig[65] = {};
  sig[64] = 4;
  uint8_t digest[32] = {}, out[65];
  // Calls the glue directly, past the range check in RecoverPublicKeyFromHash, so the library's
  // own check fires.
  EXPECT_DEATH(secp256k1_ext_ecdsa_recover(context(), out, sig, digest),
               "illegal argument: recid >= 0 && recid <= 3");
}

TEST(Keccak, EthereumAddressOfKnownKey) {
  std::vector<uint8_t> one(32, 0);
  one[31] = 1;
  auto a = PubkeyToAddress(ToPrivateKey(one)->PublicKey().ToECDSA());
  EXPECT_EQ(a.String(), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
  // Keccak-256 of no input. SHA3-256 pads differently and gives another digest, so a mix-up of the
  // two shows here.
  EXPECT_EQ(HexEncode(Keccak256({})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

}  // namespace
}  // namespace kiv::crypto::secp256k1
