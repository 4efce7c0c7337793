/*
 * Turns the curve's hex constants into GMP integers and field elements at start-up; the globals
 * are zero until Init runs.
 */
#include "primitives/secp256k1.h"

#include <string>

#include "errors/panic.h"

namespace kiv::primitives {

mpz_class secp256k1OrderBig;
mpz_class secp256k1FieldBig;
FieldElement secp256k1BaseX;
FieldElement secp256k1BaseY;

namespace {

mpz_class ParseHex(std::string_view text) {
  mpz_class v;
  if (v.set_str(std::string(text), 16) != 0) Panic("primitives: bad constant " + std::string(text));
  return v;
}

FieldElement ElementOf(std::string_view hex) {
  const mpz_class v = ParseHex(hex);
  if (v >= secp256k1FieldBig) Panic("primitives: coordinate not in the field");
  FieldElement e;
  size_t count = 0;
  // Order -1 writes the lowest word first. High zero words are not written, so e must start
  // zeroed; the range check above keeps v within four words.
  mpz_export(e.words.data(), &count, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
  return e;
}

}  // namespace

mpz_class BigFromFieldElement(const FieldElement& e) {
  mpz_class v;
  mpz_import(v.get_mpz_t(), e.words.size(), -1, sizeof(uint64_t), 0, 0, e.words.data());
  return v;
}

void Init() {
  secp256k1OrderBig = ParseHex(secp256k1OrderHex);
  // Must precede the ElementOf calls, whose range check would panic against a field size of zero.
  secp256k1FieldBig = ParseHex(secp256k1FieldHex);
  secp256k1BaseX = ElementOf("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  secp256k1BaseY = ElementOf("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
}

}  // namespace kiv::primitives
