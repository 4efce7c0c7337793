// Little-endian field writing and bounds-checked reading shared by the
// records. Internal to the package.
#ifndef KIV_QEBDB_PB_WIRE_H_
#define KIV_QEBDB_PB_WIRE_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kiv::qebdb::pb::wire {

inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Writes front to back into a buffer the caller has sized.
class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  void U32(uint32_t v) { PutU32(p_, v), p_ += 4; }
  void U64(uint64_t v) { PutU64(p_, v), p_ += 8; }
  void Byte(uint8_t v) { *p_++ = v; }
  // A u32 length, then the bytes.
  void Bytes(std::span<const uint8_t> b);
  void Skip(size_t n) { p_ += n; }
  uint8_t* pos() const { return p_; }

 private:
  uint8_t* p_;
};

// Reads front to back; every read checks that the input still holds the
// field and fails (returns false) otherwise. Lengths are compared in 64 bits.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  size_t remaining() const { return in_.size() - off_; }
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool Byte(uint8_t& v);
  // A u32 length, then that many bytes copied into `out`.
  bool Bytes(std::vector<uint8_t>& out);
  // The next n bytes as a view, or false.
  bool View(uint64_t n, std::span<const uint8_t>& out);

 private:
  std::span<const uint8_t> in_;
  size_t off_ = 0;
};

}  // namespace kiv::qebdb::pb::wire

#endif  // KIV_QEBDB_PB_WIRE_H_
