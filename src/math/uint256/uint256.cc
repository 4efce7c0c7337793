/*
 * Converts the four-word value to and from big-endian bytes, GMP integers and hex text, and
 * measures and compares it. Words are stored lowest first, so the byte loops turn a byte's
 * distance from the right end into a word index and a shift.
 */
#include "math/uint256/uint256.h"

#include <bit>

#include <fmt/format.h>

namespace kiv::math::uint256 {

Int Int::FromBytes(std::span<const uint8_t> b) {
  // Dropping the leading bytes also keeps bit below 256, so the word index stays within 0 to 3.
  if (b.size() > 32) b = b.subspan(b.size() - 32);
  Words w{};
  size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    // With nine bytes, b[0] gets bit 64, the lowest bit of w[1].
    size_t bit = (n - 1 - i) * 8;  // position of b[i] in the value
    w[bit / 64] |= uint64_t{b[i]} << (bit % 64);
  }
  return Int(w);
}

std::optional<Int> Int::FromBig(const mpz_class& v) {
  // This must come before the export, which writes as many words as the value needs into a
  // four-word buffer.
  if (sgn(v) < 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 256) return std::nullopt;
  Words w{};
  size_t count = 0;
  mpz_export(w.data(), &count, -1, sizeof(uint64_t), 0, 0, v.get_mpz_t());
  return Int(w);
}

std::array<uint8_t, 32> Int::Bytes32() const {
  std::array<uint8_t, 32> out{};
  PutBytes(out);
  return out;
}

void Int::PutBytes(std::span<uint8_t> dst) const {
  size_t n = dst.size() < 32 ? dst.size() : 32;
  for (size_t i = 0; i < n; ++i) {
    size_t bit = i * 8;  // byte i from the right
    dst[dst.size() - 1 - i] = static_cast<uint8_t>(w_[bit / 64] >> (bit % 64));
  }
}

mpz_class Int::ToBig() const {
  mpz_class v;
  mpz_import(v.get_mpz_t(), 4, -1, sizeof(uint64_t), 0, 0, w_.data());
  return v;
}

std::string Int::Hex() const {
  // Stops at word 0 even if it is zero, so zero prints one digit.
  int i = 3;
  while (i > 0 && w_[i] == 0) --i;
  std::string s = fmt::format("0x{:x}", w_[i]);
  // Lower words keep their leading zeros: 2^64 is "1" followed by sixteen zeros.
  for (--i; i >= 0; --i) s += fmt::format("{:016x}", w_[i]);
  return s;
}

int Int::BitLen() const {
  for (int i = 3; i >= 0; --i) {
    // For 2^64 the top non-zero word is 1, giving 64 + 1 = 65.
    if (w_[i] != 0) return i * 64 + std::bit_width(w_[i]);
  }
  return 0;
}

int Int::Cmp(const Int& o) const {
  for (int i = 3; i >= 0; --i) {
    if (w_[i] != o.w_[i]) return w_[i] < o.w_[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace kiv::math::uint256
