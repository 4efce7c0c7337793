/*
 * Compares the Montgomery arithmetic with GMP for three moduli, then checks text parsing and the
 * 256-bit limit. The random test takes plain integers into Montgomery form, runs one operation and
 * converts back, so each expected value is ordinary integer arithmetic modulo p.
 */
#include "crypto/ipa/field/mont.h"

#include <gtest/gtest.h>

#include <random>

namespace kiv::crypto::ipa::field {
namespace {

// BLS12-381's scalar field and the Bandersnatch scalar field, whose top words
// leave different amounts of headroom, and a modulus with its top bit set.
const char* kModuli[] = {
    "0x73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001",
    "13108968793781547619861935127046491459309155893440570251786403306729687672801",
    "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff43",  // 2^256 - 189
};

// Returns a value in [0, below). About three draws in eight are replaced by below - 1, 0 or 1,
// where carries, borrows and the final subtraction are decided.
mpz_class Random(std::mt19937_64& rng, const mpz_class& below) {
  Limbs l{rng(), rng(), rng(), rng()};
  mpz_class v = FromLimbs(l) % below;
  // Push some values to the edges.
  switch (rng() % 8) {
    case 0: return below - 1;
    case 1: return 0;
    case 2: return 1;
    default: return v;
  }
}

TEST(MontTest, AgreesWithGMP) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (const char* text : kModuli) {
    const Modulus m = MakeModulus(text);
    const mpz_class p = FromLimbs(m.p);
    const mpz_class R = mpz_class(1) << 256;
    // m.inv is -p^-1 mod 2^64 exactly when p * m.inv + 1 is divisible by 2^64.
    EXPECT_EQ((p * FromLimbs(Limbs{m.inv, 0, 0, 0}) + 1) % (mpz_class(1) << 64), 0) << text;
    for (int i = 0; i < 2000; ++i) {
      const mpz_class a = Random(rng, p), b = Random(rng, p);
      const Limbs x = ToMont(a, m), y = ToMont(b, m);
      ASSERT_EQ(FromLimbs(x), a * R % p);
      Limbs z;
      MontMul(z, x, y, m);
      ASSERT_EQ(FromMont(z, m), a * b % p) << text;
      ASSERT_EQ(FromMont(Add(x, y, m), m), (a + b) % p);
      // GMP's remainder takes the sign of the dividend: a = 0, b = 1 gives -1, which the next line
      // turns into p - 1.
      mpz_class d = (a - b) % p;
      if (d < 0) d += p;
      ASSERT_EQ(FromMont(Sub(x, y, m), m), d);
    }
    const Limbs seven = ToMont(7, m);
    Limbs one;
    MontMul(one, seven, Inverse(seven, m), m);
    EXPECT_EQ(FromMont(one, m), 1);
  }
}

TEST(MontTest, SetStringAndText) {
  // The cases meet at the limit: p - 1 is accepted and p is refused.
  const Modulus m = MakeModulus(kModuli[1]);
  struct Case {
    const char* in;
    const char* text;  // null: error
    const Sentinel* err;
  } cases[] = {
      {"255", "255", nullptr},
      {"0x1f", "31", nullptr},
      {"13108968793781547619861935127046491459309155893440570251786403306729687672800",
       "13108968793781547619861935127046491459309155893440570251786403306729687672800", nullptr},
      {kModuli[1], nullptr, &ErrNotCanonical},
      {"", nullptr, &ErrSyntax},
      {"-1", nullptr, &ErrSyntax},
      {"12a", nullptr, &ErrSyntax},
      {"0x", nullptr, &ErrSyntax},
  };
  for (const auto& c : cases) {
    auto v = SetString(c.in, m);
    // A null text marks a case that must fail, and only then is err read.
    if (c.text) {
      ASSERT_TRUE(v) << c.in;
      EXPECT_EQ(Text(*v, m), c.text);
    } else {
      ASSERT_FALSE(v) << c.in;
      EXPECT_TRUE(Is(v.error(), *c.err)) << c.in;
    }
  }
}

}  // namespace
}  // namespace kiv::crypto::ipa::field

namespace kiv::crypto::ipa::field {
namespace {

TEST(MontDeathTest, WideValuesStop) {
  // 2^256 is one past the top and -1 one below the bottom of the range, while 2^256 - 1 still fits
  // and fills all four words.
  EXPECT_DEATH(ToLimbs(mpz_class(1) << 256), "panic: field: value wider than 256 bits");
  EXPECT_DEATH(ToLimbs(mpz_class(-1)), "panic: field: value wider than 256 bits");
  EXPECT_EQ(ToLimbs((mpz_class(1) << 256) - 1), (Limbs{~0ull, ~0ull, ~0ull, ~0ull}));
}

}  // namespace
}  // namespace kiv::crypto::ipa::field
