// The Bandersnatch scalar field: integers modulo the prime subgroup order r.
#ifndef KIV_CRYPTO_IPA_BANDERSNATCH_FR_ELEMENT_H_
#define KIV_CRYPTO_IPA_BANDERSNATCH_FR_ELEMENT_H_

#include <gmpxx.h>

#include "crypto/ipa/field/mont.h"

namespace kiv::crypto::ipa::bandersnatch::fr {

// Montgomery form, four words, lowest first.
using Element = field::Limbs;

inline constexpr Element qElement = {0x74fd06b52876e7e1, 0xff8f870074190471, 0x0cce760202687600,
                                     0x1cfb69d4ca675f52};
inline constexpr uint64_t qInvNeg = 0xf19f22295cc063df;  // -r^-1 mod 2^64

// Filled by Init.
extern mpz_class _modulus;                   // r
extern mpz_class _bLegendreExponentElement;  // (r - 1) / 2
extern mpz_class _bSqrtExponentElement;      // (t - 1) / 2, where r - 1 = 2^5 * t
extern bool supportAdx;                      // x86 ADX and BMI2 present
extern Element rSquare;                      // R^2 mod r

const field::Modulus& Modulus();

// z = x * y in Montgomery form.
void _mulGeneric(Element& z, const Element& x, const Element& y);

Element FromUint64(uint64_t v);
std::string Text(const Element& e);

void Init();

}  // namespace kiv::crypto::ipa::bandersnatch::fr

#endif  // KIV_CRYPTO_IPA_BANDERSNATCH_FR_ELEMENT_H_
