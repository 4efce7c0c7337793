/*
 * Keeps the scalar field's constants in process-wide globals and wraps the shared Montgomery code
 * with this field's modulus. Init must run before FromUint64: until then rSquare is zero, and so
 * is every product with it. _mulGeneric and Text need only the compile-time words of the modulus.
 */
#include "crypto/ipa/bandersnatch/fr/element.h"

#include "errors/panic.h"

namespace kiv::crypto::ipa::bandersnatch::fr {

mpz_class _modulus;
mpz_class _bLegendreExponentElement;
mpz_class _bSqrtExponentElement;
bool supportAdx = false;
Element rSquare{};

namespace {

field::Modulus modulus{qElement, qInvNeg, {}};

mpz_class ParseOrPanic(const char* text, int base) {
  mpz_class v;
  if (v.set_str(text, base) != 0) Panic(std::string("fr: bad constant ") + text);
  return v;
}

bool CPUHasAdx() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("adx") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

}  // namespace

const field::Modulus& Modulus() { return modulus; }

void _mulGeneric(Element& z, const Element& x, const Element& y) { field::MontMul(z, x, y, modulus); }

Element FromUint64(uint64_t v) {
  Element z;
  // v * R^2 / R = v * R mod r, which is the Montgomery form of v. A 64-bit v is below r already,
  // so it needs no reduction first.
  _mulGeneric(z, Element{v, 0, 0, 0}, rSquare);
  return z;
}

std::string Text(const Element& e) { return field::Text(e, modulus); }

void Init() {
  _modulus = ParseOrPanic(
      "13108968793781547619861935127046491459309155893440570251786403306729687672801", 10);
  _bLegendreExponentElement =
      ParseOrPanic("e7db4ea6533afa906673b0101343b007fc7c3803a0c8238ba7e835a943b73f0", 16);
  _bSqrtExponentElement =
      ParseOrPanic("73eda753299d7d483339d80809a1d803fe3e1c01d06411c5d3f41ad4a1db9f", 16);
  supportAdx = CPUHasAdx();
  // R is 2^256, so R^2 is 2^512. This reads _modulus, so it has to follow the parsing above.
  rSquare = field::ToLimbs((mpz_class(1) << 512) % _modulus);
  modulus.r2 = rSquare;
}

}  // namespace kiv::crypto::ipa::bandersnatch::fr
