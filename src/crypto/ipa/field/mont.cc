/*
 * Does arithmetic modulo an odd number of at most 256 bits, storing a as a * R mod p. MakeModulus
 * derives the constants the other functions read. ToMont and FromMont are one MontMul each, by R^2
 * and by 1, and Pow and Inverse are chains of MontMul. Parsing and printing go through GMP
 * integers. Add and Sub expect operands below p and then return a result below p.
 */
#include "crypto/ipa/field/mont.h"

#include <cctype>
#include <optional>

#include "errors/panic.h"

namespace kiv::crypto::ipa::field {

namespace {

using u128 = unsigned __int128;

inline uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& carry) {
  // a*b + c + carry < 2^128
  u128 t = static_cast<u128>(a) * b + c + carry;
  carry = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
}

// Equality counts as true, so a result of exactly p is reduced to 0.
inline bool GreaterOrEqual(const Limbs& x, const Limbs& p) {
  for (int i = 3; i >= 0; --i) {
    if (x[i] != p[i]) return x[i] > p[i];
  }
  return true;
}

inline Limbs SubRaw(const Limbs& x, const Limbs& y, uint64_t& borrow) {
  Limbs z;
  borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = static_cast<u128>(x[i]) - y[i] - borrow;
    z[i] = static_cast<uint64_t>(t);
    // On underflow the 128-bit difference wraps and its high half is all ones, so bit 0 of that
    // half is the borrow.
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  return z;
}

// The digits are checked here because GMP's own parser also takes a minus sign and white space. A
// bare "0x" fails as empty.
std::optional<mpz_class> ParseInt(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const bool ok = base == 10 ? std::isdigit(static_cast<unsigned char>(c)) != 0
                               : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return std::nullopt;
  }
  mpz_class v;
  if (v.set_str(std::string(text), base) != 0) return std::nullopt;
  return v;
}

}  // namespace

Modulus MakeModulus(std::string_view text) {
  auto p = ParseInt(text);
  // An even p has no inverse modulo 2^64, so m.inv could not exist.
  if (!p || *p <= 2 || mpz_sizeinbase(p->get_mpz_t(), 2) > 256 || mpz_even_p(p->get_mpz_t())) {
    Panic("field: bad modulus " + std::string(text));
  }
  Modulus m;
  m.p = ToLimbs(*p);
  // Newton iteration for p^-1 mod 2^64, then negate.
  uint64_t inv = 1;
  // Each step doubles the number of correct low bits. For odd p the start value 1 is right in one
  // bit, so six steps reach 64 and the seventh changes nothing.
  for (int i = 0; i < 7; ++i) inv *= 2 - m.p[0] * inv;
  m.inv = ~inv + 1;
  mpz_class r2 = (mpz_class(1) << 512) % *p;
  m.r2 = ToLimbs(r2);
  return m;
}

// z may be the same object as x or y, since the result is built in t and stored last. Each round
// adds x * y[i], adds a multiple of p that clears the low word, and drops that word; four rounds
// divide by 2^256.
void MontMul(Limbs& z, const Limbs& x, const Limbs& y, const Modulus& m) {
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t c = 0;
    for (int j = 0; j < 4; ++j) t[j] = MulAdd(x[j], y[i], t[j], c);
    u128 s = static_cast<u128>(t[4]) + c;
    t[4] = static_cast<uint64_t>(s);
    t[5] = static_cast<uint64_t>(s >> 64);

    // k makes t + k * p divisible by 2^64, because m.inv * p is -1 there. The low word of the next
    // sum is therefore zero and only its carry is kept.
    const uint64_t k = t[0] * m.inv;
    c = 0;
    (void)MulAdd(k, m.p[0], t[0], c);
    for (int j = 1; j < 4; ++j) t[j - 1] = MulAdd(k, m.p[j], t[j], c);
    s = static_cast<u128>(t[4]) + c;
    t[3] = static_cast<uint64_t>(s);
    t[4] = t[5] + static_cast<uint64_t>(s >> 64);
  }
  Limbs r{t[0], t[1], t[2], t[3]};
  // With operands below p the result is below 2p, so one subtraction is enough. t[4] is set when
  // the result passes 2^256, and the borrow then cancels it.
  if (t[4] != 0 || GreaterOrEqual(r, m.p)) {
    uint64_t borrow;
    r = SubRaw(r, m.p, borrow);
  }
  z = r;
}

Limbs Add(const Limbs& x, const Limbs& y, const Modulus& m) {
  Limbs z;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = static_cast<u128>(x[i]) + y[i] + carry;
    z[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  if (carry != 0 || GreaterOrEqual(z, m.p)) {
    uint64_t borrow;
    z = SubRaw(z, m.p, borrow);
  }
  return z;
}

Limbs Sub(const Limbs& x, const Limbs& y, const Modulus& m) {
  uint64_t borrow;
  Limbs z = SubRaw(x, y, borrow);
  // A borrow means x < y and z holds x - y + 2^256. Adding p carries out of the top word, and
  // dropping that carry removes the 2^256.
  if (borrow != 0) {
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 t = static_cast<u128>(z[i]) + m.p[i] + carry;
      z[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
  }
  return z;
}

Limbs Pow(const Limbs& x, const mpz_class& e, const Modulus& m) {
  Limbs result = ToMont(1, m);
  // mpz_sizeinbase gives 1 for zero, so zero is handled apart: the loop is skipped and the result
  // is 1.
  const size_t bits = e == 0 ? 0 : mpz_sizeinbase(e.get_mpz_t(), 2);
  // Goes from the top bit down: for e = 5, binary 101, the result runs x, x^2, x^5.
  for (size_t i = bits; i-- > 0;) {
    MontMul(result, result, result, m);
    if (mpz_tstbit(e.get_mpz_t(), i)) MontMul(result, result, x, m);
  }
  return result;
}

Limbs Inverse(const Limbs& x, const Modulus& m) {
  // x^(p-2) is the inverse only when p is prime.
  return Pow(x, FromLimbs(m.p) - 2, m);
}

Limbs ToLimbs(const mpz_class& v) {
  // mpz_export writes as many words as the value needs.
  if (v < 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 256) Panic("field: value wider than 256 bits");
  Limbs out{};
  size_t count = 0;
  // Words above the value's highest one keep the zeros set above, as does the whole array for v =
  // 0.
  mpz_export(out.data(), &count, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
  return out;
}

mpz_class FromLimbs(const Limbs& v) {
  mpz_class out;
  mpz_import(out.get_mpz_t(), 4, -1, sizeof(uint64_t), 0, 0, v.data());
  return out;
}

Limbs ToMont(const mpz_class& v, const Modulus& m) {
  Limbs z;
  MontMul(z, ToLimbs(v), m.r2, m);
  return z;
}

mpz_class FromMont(const Limbs& v, const Modulus& m) {
  Limbs z;
  MontMul(z, v, Limbs{1, 0, 0, 0}, m);
  return FromLimbs(z);
}

Result<Limbs> SetString(std::string_view text, const Modulus& m) {
  auto v = ParseInt(text);
  if (!v) return Fail(ErrSyntax);
  if (*v >= FromLimbs(m.p)) return Fail(ErrNotCanonical);
  return ToMont(*v, m);
}

std::string Text(const Limbs& v, const Modulus& m) { return FromMont(v, m).get_str(10); }

}  // namespace kiv::crypto::ipa::field
