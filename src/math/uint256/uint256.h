// A fixed-width 256-bit unsigned integer: four 64-bit words, lowest first,
// with the conversions the byte codecs need.
#ifndef KIV_MATH_UINT256_UINT256_H_
#define KIV_MATH_UINT256_UINT256_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <gmpxx.h>

namespace kiv::math::uint256 {

class Int {
 public:
  using Words = std::array<uint64_t, 4>;

  constexpr Int() = default;
  constexpr explicit Int(uint64_t v) : w_{v, 0, 0, 0} {}
  constexpr explicit Int(const Words& w) : w_(w) {}

  // The big-endian value of b; only its last 32 bytes count.
  static Int FromBytes(std::span<const uint8_t> b);
  // nullopt for a negative value or one of 2^256 or more.
  static std::optional<Int> FromBig(const mpz_class& v);

  void SetBytes(std::span<const uint8_t> b) { *this = FromBytes(b); }
  // The value big-endian in 32 bytes.
  std::array<uint8_t, 32> Bytes32() const;
  // The value big-endian, right-aligned in dst; bytes that do not fit are
  // dropped.
  void PutBytes(std::span<uint8_t> dst) const;
  mpz_class ToBig() const;
  // "0x" and lower-case hex digits without leading zeros ("0x0" for zero).
  std::string Hex() const;

  // Bits needed for the value (0 for zero), and bytes.
  int BitLen() const;
  int ByteLen() const { return (BitLen() + 7) / 8; }
  bool IsZero() const { return (w_[0] | w_[1] | w_[2] | w_[3]) == 0; }
  bool IsUint64() const { return (w_[1] | w_[2] | w_[3]) == 0; }
  // The lowest 64 bits.
  uint64_t Uint64() const { return w_[0]; }
  const Words& words() const { return w_; }

  // -1, 0 or +1.
  int Cmp(const Int& o) const;
  friend bool operator==(const Int&, const Int&) = default;

 private:
  Words w_{};
};

}  // namespace kiv::math::uint256

#endif  // KIV_MATH_UINT256_UINT256_H_
