/*
 * Checks the field arithmetic and the primality test, using GMP as an independent reference. Fixed
 * cases cover the modulus limits and composites that pass the early witnesses, while a fixed-seed
 * random sweep covers many sizes of odd number.
 */
#include "mlwe/share/field.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>

namespace kiv::mlwe::share {
namespace {

// Imports n as a single word in native byte order. GMP returns 0 for a composite and 1 or 2 for a
// probable or certain prime, hence the comparison with zero.
bool GMPIsPrime(uint64_t n) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, 1, 1, sizeof n, 0, 0, &n);
  const bool prime = mpz_probab_prime_p(z, 40) > 0;
  mpz_clear(z);
  return prime;
}

TEST(PrimeFieldTest, NewPrimeField) {
  // The rows sit on both sides of each limit. 255 = 3 * 5 * 17 and 2^63 - 1, a multiple of 7, are
  // in range but composite; 2^63 and above fail on size before primality is tried.
  struct Case {
    uint64_t p;
    const Sentinel* err;  // null: a field
  } cases[] = {
      {0, &ErrModulusTooSmall},
      {2, &ErrModulusTooSmall},
      {3, nullptr},
      {255, &ErrModulusNotPrime},
      {257, nullptr},
      {8380417, nullptr},
      {(uint64_t{1} << 63) - 25, nullptr},  // largest prime below 2^63
      {(uint64_t{1} << 63) - 1, &ErrModulusNotPrime},
      {uint64_t{1} << 63, &ErrModulusTooLarge},
      {~uint64_t{0}, &ErrModulusTooLarge},
  };
  for (const auto& c : cases) {
    auto f = NewPrimeField(c.p);
    if (c.err == nullptr) {
      ASSERT_TRUE(f) << c.p;
      // The result holds a shared pointer, so the field is reached through two dereferences.
      EXPECT_EQ((*f)->Modulus(), c.p);
    } else {
      ASSERT_FALSE(f) << c.p;
      EXPECT_TRUE(Is(f.error(), *c.err)) << c.p << ": " << f.error().message();
    }
  }
}

// Strong pseudoprimes to the first few bases, none with a factor up to 37:
// only the later witnesses reject them.
TEST(PrimeFieldTest, StrongPseudoprimesAgreeWithGMP) {
  const uint64_t spsp[] = {
      1373653,                // bases 2, 3
      25326001,               // 2, 3, 5
      3215031751,             // 2, 3, 5, 7
      2152302898747,          // 2 .. 11
      3474749660383,          // 2 .. 13
      341550071728321,        // 2 .. 17
      3825123056546413051,    // 2 .. 23
  };
  for (uint64_t n : spsp) {
    EXPECT_FALSE(isPrime(n)) << n;
    // Checking GMP as well confirms that the table itself lists composites.
    EXPECT_FALSE(GMPIsPrime(n)) << n;
  }
}

TEST(PrimeFieldTest, AgreesWithGMP) {
  EXPECT_TRUE(isPrime(37));
  EXPECT_TRUE(isPrime(2));
  EXPECT_FALSE(isPrime(1));
  EXPECT_FALSE(isPrime(0));
  // 41 * 43 = 1763 has no factor up to 37, so division by the witnesses cannot reject it and the
  // Miller-Rabin rounds must.
  EXPECT_FALSE(isPrime(41 * 43));
  for (uint64_t n = 0; n < 5000; ++n) ASSERT_EQ(isPrime(n), GMPIsPrime(n)) << n;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // The shift runs from 1 to 40, giving values from below 2^63 down to below 2^24; setting the
    // low bit skips even numbers, which are trivial.
    const uint64_t n = (rng() >> (1 + i % 40)) | 1;
    ASSERT_EQ(isPrime(n), GMPIsPrime(n)) << n;
  }
  // Semiprimes of two large primes, the hardest odd composites.
  const uint64_t p = 3037000493, q = 3037000453;
  // Both factors lie just under the square root of 2^63, so the product still fits below 2^63.
  EXPECT_FALSE(isPrime(p * q));
}

TEST(PrimeFieldTest, ModPow) {
  // Zero exponents give 1 even for base 0, except modulo 1, where the only residue is 0. A zero
  // modulus gives 0 instead of dividing.
  struct Case {
    uint64_t b, e, m, want;
  } cases[] = {
      {2, 10, 1000, 24},
      {5, 0, 7, 1},
      {5, 0, 1, 0},
      {0, 0, 13, 1},
      {(uint64_t{1} << 62) + 3, 2, (uint64_t{1} << 63) - 25,
       0},  // filled below
      {3, 5, 0, 0},
  };
  // (2^62 + 3)^2 mod (2^63 - 25), worked in 128 bits.
  const unsigned __int128 x = (uint64_t{1} << 62) + 3;
  // The index refers to the row with the large base, so rows added before it must shift this
  // number too.
  cases[4].want = static_cast<uint64_t>(x * x % ((uint64_t{1} << 63) - 25));
  for (const auto& c : cases) EXPECT_EQ(modPow(c.b, c.e, c.m), c.want) << c.b << "^" << c.e;
}

TEST(PrimeFieldTest, Arithmetic) {
  auto f = NewPrimeField(257);
  ASSERT_TRUE(f);
  // Each case crosses the modulus: 300 - 257 = 43, 3 - 5 + 257 = 255, and 256 is -1 modulo 257, so
  // its square is 1.
  EXPECT_EQ((*f)->Add(200, 100), 43u);
  EXPECT_EQ((*f)->Sub(3, 5), 255u);
  EXPECT_EQ((*f)->Mul(256, 256), 1u);
}

}  // namespace
}  // namespace kiv::mlwe::share
