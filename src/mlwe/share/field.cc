/*
 * Does modular arithmetic for a prime field whose modulus is checked once, in NewPrimeField, which
 * relies on isPrime and through it on modPow. Add and Sub correct by at most one modulus, so their
 * operands must already be reduced.
 */
#include "mlwe/share/field.h"

namespace kiv::mlwe::share {

namespace {
// The product is widened to 128 bits before the reduction, since two 63-bit factors would overflow
// 64 bits; m must not be zero.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}
}  // namespace

uint64_t primeField::Add(uint64_t a, uint64_t b) const {
  // p < 2^63, so the sum cannot wrap.
  uint64_t s = a + b;
  return s >= p_ ? s - p_ : s;
}

// Adding p_ before subtracting avoids going below zero: with p_ = 257, 3 - 5 becomes 3 + 257 - 5 =
// 255.
uint64_t primeField::Sub(uint64_t a, uint64_t b) const { return a >= b ? a - b : a + p_ - b; }

uint64_t primeField::Mul(uint64_t a, uint64_t b) const { return mulMod(a, b, p_); }

Result<std::shared_ptr<primeField>> NewPrimeField(uint64_t p) {
  // The range checks come first, so 2 is reported as too small although it is prime.
  if (p < 3) return Fail(ErrModulusTooSmall);
  if (p >= (uint64_t{1} << 63)) return Fail(ErrModulusTooLarge);
  if (!isPrime(p)) return Fail(ErrModulusNotPrime);
  return std::make_shared<primeField>(p);
}

uint64_t modPow(uint64_t b, uint64_t e, uint64_t m) {
  if (m == 0) return 0;  // no residues: refuse rather than divide by zero
  // The remainder matters for m = 1, where even b^0 must be 0.
  uint64_t result = 1 % m;
  b %= m;
  while (e > 0) {
    if (e & 1) result = mulMod(result, b, m);
    b = mulMod(b, b, m);
    e >>= 1;
  }
  return result;
}

bool isPrime(uint64_t n) {
  if (n < 2) return false;
  // Division by the small primes also leaves n odd and above 37, so no witness is a multiple of n
  // below.
  for (uint64_t w : millerRabinWitnesses) {
    if (n == w) return true;
    if (n % w == 0) return false;
  }
  // Writes n - 1 as d * 2^s with d odd: for n = 41, 40 = 5 * 2^3.
  uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  for (uint64_t a : millerRabinWitnesses) {
    uint64_t x = modPow(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool witnessPasses = false;
    // Squares at most s - 1 times; a composite is exposed when n - 1 never appears.
    for (int i = 1; i < s; ++i) {
      x = mulMod(x, x, n);
      if (x == n - 1) {
        witnessPasses = true;
        break;
      }
    }
    if (!witnessPasses) return false;
  }
  return true;
}

}  // namespace kiv::mlwe::share
