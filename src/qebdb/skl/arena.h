// The memory of one skiplist: a buffer fixed at creation, handed out by
// bumping an atomic offset and never freed piecemeal. Offset 0 means no
// node, so allocation starts at 1. Internal to the package.
#ifndef KIV_QEBDB_SKL_ARENA_H_
#define KIV_QEBDB_SKL_ARENA_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

#include "qebdb/y/value.h"

namespace kiv::qebdb::skl {

inline constexpr int maxHeight = 20;
inline constexpr uint32_t offsetSize = 4;
inline constexpr uint32_t nodeAlign = 7;
// Bytes of a node with all 20 links.
inline constexpr uint32_t MaxNodeSize = 16 + offsetSize * maxHeight;

// Node layout at an 8-aligned offset:
//   +0  value     u64 atomic: (encoded size << 32) | value offset
//   +8  keyOffset u32
//   +12 keySize   u16
//   +14 height    u16
//   +16 tower     u32 atomic x height: next node at each level, 0 = none
class Arena {
 public:
  // Smaller than 4 GiB, since offsets are 32-bit.
  explicit Arena(uint64_t size);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  uint64_t size() const { return n_.load(std::memory_order_relaxed); }
  uint64_t capacity() const { return cap_; }

  // Places a node of height h, its key and its encoded value in one
  // reservation: the node first, then the key, then the value. Returns the
  // node's offset.
  uint32_t putNode(int h, std::span<const uint8_t> key, const y::ValueStruct& v);
  // Places an encoded value; returns its offset.
  uint32_t putVal(const y::ValueStruct& v);

  uint8_t* at(uint32_t off) const { return buf_ + off; }

  // Node fields.
  std::atomic_ref<uint64_t> value(uint32_t node) const {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(buf_ + node));
  }
  std::atomic_ref<uint32_t> tower(uint32_t node, int level) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(buf_ + node + 16 + offsetSize * level));
  }
  std::span<const uint8_t> key(uint32_t node) const {
    const uint8_t* p = buf_ + node;
    uint32_t off;
    uint16_t size;
    std::memcpy(&off, p + 8, 4);
    std::memcpy(&size, p + 12, 2);
    return {buf_ + off, size};
  }
  int height(uint32_t node) const {
    uint16_t h;
    std::memcpy(&h, buf_ + node + 14, 2);
    return h;
  }

 private:
  // Reserves n bytes; returns the new end. Running out is fatal.
  uint64_t reserve(uint64_t n);

  alignas(64) std::atomic<uint64_t> n_{1};
  uint8_t* buf_;
  uint64_t cap_;
  uint64_t mapped_;  // bytes of buf_'s mapping
};

}  // namespace kiv::qebdb::skl

#endif  // KIV_QEBDB_SKL_ARENA_H_
