// Arithmetic modulo a prime below 2^256 in Montgomery form: four 64-bit
// words, lowest first, R = 2^256.
#ifndef KIV_CRYPTO_IPA_FIELD_MONT_H_
#define KIV_CRYPTO_IPA_FIELD_MONT_H_

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::crypto::ipa::field {

using Limbs = std::array<uint64_t, 4>;

inline constexpr Sentinel ErrNotCanonical{"field: value is not below the modulus"};
inline constexpr Sentinel ErrSyntax{"field: invalid number"};

struct Modulus {
  Limbs p;
  uint64_t inv;  // -p^-1 mod 2^64
  Limbs r2;      // R^2 mod p
};

// Builds the constants of a modulus given in decimal or 0x-hex.
Modulus MakeModulus(std::string_view text);

// z = x * y / R mod p (CIOS), then one conditional subtraction of p.
void MontMul(Limbs& z, const Limbs& x, const Limbs& y, const Modulus& m);
Limbs Add(const Limbs& x, const Limbs& y, const Modulus& m);
Limbs Sub(const Limbs& x, const Limbs& y, const Modulus& m);
// x^e for a plain (non-Montgomery) exponent; x and the result in Montgomery form.
Limbs Pow(const Limbs& x, const mpz_class& e, const Modulus& m);
// x^-1 by Fermat; 0 for 0.
Limbs Inverse(const Limbs& x, const Modulus& m);

// Conversions between plain integers and Montgomery form. ToLimbs stops the
// process for a value outside [0, 2^256).
Limbs ToLimbs(const mpz_class& v);
mpz_class FromLimbs(const Limbs& v);
Limbs ToMont(const mpz_class& v, const Modulus& m);  // v must be below p
mpz_class FromMont(const Limbs& v, const Modulus& m);

// Parses decimal (or 0x-hex) text into Montgomery form; the value must be
// below p.
Result<Limbs> SetString(std::string_view text, const Modulus& m);
// Decimal text of the element's value.
std::string Text(const Limbs& v, const Modulus& m);

}  // namespace kiv::crypto::ipa::field

#endif  // KIV_CRYPTO_IPA_FIELD_MONT_H_
