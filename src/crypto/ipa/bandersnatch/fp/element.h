// The Bandersnatch base field, which is the scalar field of BLS12-381
// (2-adicity 32), with its square-root tables.
#ifndef KIV_CRYPTO_IPA_BANDERSNATCH_FP_ELEMENT_H_
#define KIV_CRYPTO_IPA_BANDERSNATCH_FP_ELEMENT_H_

#include <array>
#include <string_view>
#include <unordered_map>

#include "crypto/ipa/field/mont.h"

namespace kiv::crypto::ipa::bandersnatch::fp {

// Montgomery form, four words, lowest first.
using Element = field::Limbs;

const field::Modulus& Modulus();

Element Mul(const Element& x, const Element& y);
Element Square(const Element& x);
Element Inverse(const Element& x);
Element One();
// Decimal or 0x-hex text below the modulus.
Result<Element> SetString(std::string_view text);
std::string Text(const Element& e);

// A primitive 2^32-th root of unity.
inline constexpr std::string_view sqrtPrecomp_PrimitiveDyadicRootText =
    "10238227357739495823651030575849232062558860180284477541189508159991286009131";

// Filled by Init: entry 0 is the primitive root, each next entry the square of
// the one before, so entry 32 is 1.
extern std::array<Element, 33> sqrtPrecomp_PrimitiveDyadicRoots;
extern Element sqrtPrecomp_ReconstructionDyadicRoot;  // entry 24: a 256-th root
// Entry j of block i is (root 8*i)^j.
extern std::array<std::array<Element, 256>, 4> sqrtPrecomp_PrecomputedBlocks;
// Low 16 bits of the lowest Montgomery word of w^i -> (256 - i) mod 256, for
// the reconstruction root w.
extern std::unordered_map<uint16_t, int> sqrtPrecomp_dlogLUT;

// Builds the tables from the text of a primitive 2^32-th root of unity;
// stops the process when the text or the tables are wrong.
void buildSqrtTables(std::string_view primitiveRoot);

void Init();

}  // namespace kiv::crypto::ipa::bandersnatch::fp

#endif  // KIV_CRYPTO_IPA_BANDERSNATCH_FP_ELEMENT_H_
