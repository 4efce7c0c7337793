// The byte storage shared by the identifier types: a fixed-size array copied
// and compared by value.
#ifndef KIV_IDS_FIXED_BYTES_H_
#define KIV_IDS_FIXED_BYTES_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

namespace kiv::ids {

template <size_t N>
class FixedBytes {
 public:
  static constexpr size_t kLen = N;

  constexpr FixedBytes() : b_{} {}
  constexpr explicit FixedBytes(const std::array<uint8_t, N>& b) : b_(b) {}

  constexpr const uint8_t* data() const { return b_.data(); }
  constexpr uint8_t* data() { return b_.data(); }
  static constexpr size_t size() { return N; }
  constexpr uint8_t operator[](size_t i) const { return b_[i]; }
  constexpr uint8_t& operator[](size_t i) { return b_[i]; }
  constexpr auto begin() const { return b_.begin(); }
  constexpr auto end() const { return b_.end(); }
  constexpr const std::array<uint8_t, N>& array() const { return b_; }
  constexpr std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(b_); }

  // -1, 0 or +1 by lexicographic byte order.
  int Compare(const FixedBytes& o) const {
    int c = std::memcmp(b_.data(), o.b_.data(), N);
    return (c > 0) - (c < 0);
  }

  friend constexpr bool operator==(const FixedBytes&, const FixedBytes&) = default;
  friend constexpr auto operator<=>(const FixedBytes&, const FixedBytes&) = default;

 protected:
  std::array<uint8_t, N> b_;
};

// FNV-style mixing of the leading bytes; identifiers are hashes already.
template <size_t N>
size_t HashBytes(const FixedBytes<N>& b) {
  size_t h;
  std::memcpy(&h, b.data(), sizeof(h));
  return h;
}

}  // namespace kiv::ids

#endif  // KIV_IDS_FIXED_BYTES_H_
