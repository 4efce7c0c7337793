/*
 * Binds the generic Montgomery arithmetic to this field's modulus and builds tables of roots of
 * unity for square roots. Init squares one root down to 1, then fills power tables from that chain
 * and a lookup from powers to exponents. The arithmetic works without Init; the tables do not.
 */
#include "crypto/ipa/bandersnatch/fp/element.h"

#include "errors/panic.h"

namespace kiv::crypto::ipa::bandersnatch::fp {

std::array<Element, 33> sqrtPrecomp_PrimitiveDyadicRoots;
Element sqrtPrecomp_ReconstructionDyadicRoot;
std::array<std::array<Element, 256>, 4> sqrtPrecomp_PrecomputedBlocks;
std::unordered_map<uint16_t, int> sqrtPrecomp_dlogLUT;

const field::Modulus& Modulus() {
  // Built on the first call, so other initialisers can use the field at any time.
  static const field::Modulus m =
      field::MakeModulus("0x73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  return m;
}

Element Mul(const Element& x, const Element& y) {
  Element z;
  field::MontMul(z, x, y, Modulus());
  return z;
}
Element Square(const Element& x) { return Mul(x, x); }
Element Inverse(const Element& x) { return field::Inverse(x, Modulus()); }
Element One() { return field::ToMont(1, Modulus()); }
Result<Element> SetString(std::string_view text) { return field::SetString(text, Modulus()); }
std::string Text(const Element& e) { return field::Text(e, Modulus()); }

void buildSqrtTables(std::string_view primitiveRoot) {
  auto z = SetString(primitiveRoot);
  if (!z) Panic(z.error().message());

  auto& roots = sqrtPrecomp_PrimitiveDyadicRoots;
  roots[0] = *z;
  for (size_t i = 1; i < roots.size(); ++i) roots[i] = Square(roots[i - 1]);
  // Shows that the order divides 2^32; the 256 distinct powers required below rule out a smaller
  // one.
  if (Text(roots[32]) != "1") Panic("something is wrong with the dyadic roots of unity");

  // 24 squarings leave a root of order 2^(32 - 24) = 256.
  sqrtPrecomp_ReconstructionDyadicRoot = roots[24];

  for (size_t i = 0; i < sqrtPrecomp_PrecomputedBlocks.size(); ++i) {
    auto& block = sqrtPrecomp_PrecomputedBlocks[i];
    block[0] = One();
    // Entry j is the primitive root to the power j * 256^i, so a 32-bit exponent splits into four
    // byte lookups: 0x0102 is block 0 entry 2 times block 1 entry 1.
    for (size_t j = 1; j < block.size(); ++j) block[j] = Mul(block[j - 1], roots[8 * i]);
  }

  sqrtPrecomp_dlogLUT.clear();
  Element power = One();
  for (int i = 0; i < 256; ++i) {
    // Stores the negated exponent: i = 0 gives 0, 1 gives 255 and 255 gives 1.
    sqrtPrecomp_dlogLUT[static_cast<uint16_t>(power[0] & 0xffff)] = (256 - i) % 256;
    power = Mul(power, sqrtPrecomp_ReconstructionDyadicRoot);
  }
  // Two powers with the same low 16 bits would overwrite each other and leave fewer than 256
  // entries.
  if (sqrtPrecomp_dlogLUT.size() != 256) {
    Panic("failed to store all appropriate roots of unity in a map");
  }
}

void Init() { buildSqrtTables(sqrtPrecomp_PrimitiveDyadicRootText); }

}  // namespace kiv::crypto::ipa::bandersnatch::fp
