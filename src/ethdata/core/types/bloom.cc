/*
 * Maps byte strings to bits of the filter and converts the filter to a number or hex text. Add and
 * Test both take their positions from bloomBits, so a string that was added always tests true
 * while its bits stay set.
 */
#include "ethdata/core/types/bloom.h"

#include <algorithm>
#include <array>
#include <utility>

#include "crypto/keccak/keccak.h"
#include "ethcommon/hexutil/hexutil.h"

namespace kiv::ethdata::core::types {
namespace {

// The byte index and bit mask of the three bits that d sets.
std::array<std::pair<size_t, uint8_t>, 3> bloomBits(std::span<const uint8_t> d) {
  auto h = crypto::keccak::Keccak256Hash(d);
  std::array<std::pair<size_t, uint8_t>, 3> out;
  for (size_t i = 0; i < 3; ++i) {
    // The mask keeps the low 11 bits, 0 to 2047, which works because BloomBitLength is a power of
    // two. Bit 0 is the lowest bit of the last byte: bit 10 gives index 255 - 1 = 254 and mask 1
    // << 2 = 4.
    size_t bit = ((size_t{h[2 * i]} << 8) | h[2 * i + 1]) & (BloomBitLength - 1);
    out[i] = {BloomByteLength - 1 - bit / 8, static_cast<uint8_t>(1u << (bit % 8))};
  }
  return out;
}

}  // namespace

Result<void> Bloom::SetBytes(std::span<const uint8_t> d) {
  if (d.size() > BloomByteLength) return Fail(ErrBloomTooBig);
  // Bytes in front of a shorter d keep their old values.
  std::copy(d.begin(), d.end(), b_.end() - static_cast<long>(d.size()));
  return {};
}

void Bloom::Add(std::span<const uint8_t> d) {
  for (auto [i, mask] : bloomBits(d)) b_[i] |= mask;
}

bool Bloom::Test(std::span<const uint8_t> d) const {
  for (auto [i, mask] : bloomBits(d)) {
    if ((b_[i] & mask) == 0) return false;
  }
  return true;
}

mpz_class Bloom::Big() const {
  mpz_class v;
  mpz_import(v.get_mpz_t(), b_.size(), 1, 1, 1, 0, b_.data());
  return v;
}

std::string Bloom::MarshalText() const { return ethcommon::hexutil::detail::EncodeBytes(b_); }

Result<void> Bloom::UnmarshalText(std::string_view text) {
  return ethcommon::hexutil::UnmarshalFixedText("Bloom", text, b_);
}

}  // namespace kiv::ethdata::core::types
