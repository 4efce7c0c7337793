/*
 * Fills the constants at run time: until Init has run, EmptyCodeHash is all zero and FrOne equals
 * FrZero, so their readers must come after it.
 */
#include "crypto/verkle/verkle.h"

#include <algorithm>

#include "errors/panic.h"
#include "formatting/hex.h"

namespace kiv::crypto::verkle {

std::array<uint8_t, 32> EmptyCodeHash{};
ipa::bandersnatch::fr::Element FrZero{};
ipa::bandersnatch::fr::Element FrOne{};

void Init() {
  auto h = formatting::HexDecode("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // The length check keeps the copy below inside EmptyCodeHash.
  if (!h || h->size() != EmptyCodeHash.size()) Panic("verkle: bad empty code hash");
  std::copy(h->begin(), h->end(), EmptyCodeHash.begin());
  FrZero = ipa::bandersnatch::fr::Element{};
  FrOne = ipa::bandersnatch::fr::FromUint64(1);
}

}  // namespace kiv::crypto::verkle
