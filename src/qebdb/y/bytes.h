// Big-endian integers, views of u32 lists as bytes, copies and a reusable
// buffer.
#ifndef KIV_QEBDB_Y_BYTES_H_
#define KIV_QEBDB_Y_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kiv::qebdb::y {

// Big-endian value of the first 2, 4 or 8 bytes (which must be there).
inline uint16_t BytesToU16(std::span<const uint8_t> b) {
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t BytesToU32(std::span<const uint8_t> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
inline uint64_t BytesToU64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}
inline void PutU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void PutU64BE(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
inline std::vector<uint8_t> U32ToBytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  PutU32BE(b.data(), v);
  return b;
}

// The memory of a u32 list as bytes (host order, little-endian on the
// supported targets), without copying.
inline std::span<const uint8_t> U32SliceToBytes(std::span<const uint32_t> s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size() * 4};
}

// Bytes seen as little-endian u32s without copying. Table bytes are not
// 4-aligned, so elements are loaded rather than referenced.
class U32View {
 public:
  U32View() = default;
  // b.size() is a multiple of 4; a trailing partial element is not seen.
  explicit U32View(std::span<const uint8_t> b) : b_(b) {}
  size_t size() const { return b_.size() / 4; }
  bool empty() const { return size() == 0; }
  uint32_t operator[](size_t i) const {
    uint32_t v;
    std::memcpy(&v, b_.data() + 4 * i, 4);
    return v;
  }
  std::span<const uint8_t> bytes() const { return b_; }

 private:
  std::span<const uint8_t> b_;
};
inline U32View BytesToU32Slice(std::span<const uint8_t> b) { return U32View(b); }

inline std::vector<uint8_t> Copy(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// src's bytes in dst's storage, reused when its capacity suffices.
inline void SafeCopy(std::vector<uint8_t>& dst, std::span<const uint8_t> src) { dst.assign(src.begin(), src.end()); }

// A reusable byte buffer.
class Slice {
 public:
  // The buffer's first `size` bytes; a smaller buffer is replaced by a new
  // one (contents not kept).
  std::span<uint8_t> Resize(size_t size) {
    if (buf_.size() < size) buf_ = std::vector<uint8_t>(size);
    return std::span<uint8_t>(buf_).first(size);
  }

 private:
  std::vector<uint8_t> buf_;
};

// The length of b without its trailing zero bytes (a log is zeroed past its
// last record).
inline size_t NonZeroEnd(std::span<const uint8_t> b) {
  size_t n = b.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, b.data() + n - 8, 8);
    if (w != 0) break;
    n -= 8;
  }
  while (n > 0 && b[n - 1] == 0) --n;
  return n;
}

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_BYTES_H_
