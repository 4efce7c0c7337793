#include "qebdb/skl/arena.h"

#include <cstdlib>
#include <cstring>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::skl {

Arena::Arena(uint64_t size) : cap_(size) {
  y::AssertTruef(size < (uint64_t{1} << 32), "Arena size {} is not below 4 GiB", size);
  // Zeroed (links start empty) and 16-aligned, as the 8-byte value words need.
  buf_ = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  y::AssertTruef(buf_ != nullptr, "Arena of {} bytes cannot be allocated", size);
}

Arena::~Arena() { std::free(buf_); }

uint64_t Arena::reserve(uint64_t n) {
  const uint64_t end = n_.fetch_add(n, std::memory_order_relaxed) + n;
  y::AssertTruef(end <= cap_, "Arena too small, toWrite:{} newTotal:{} limit:{}", n, end, cap_);
  return end;
}

uint32_t Arena::putNode(int h, std::span<const uint8_t> key, const y::ValueStruct& v) {
  // A full node less the missing links, plus room to align it.
  const uint32_t nodeBytes = static_cast<uint32_t>(MaxNodeSize - (maxHeight - h) * offsetSize + nodeAlign);
  const uint32_t valSize = v.EncodedSize();
  const uint64_t end = reserve(uint64_t{nodeBytes} + key.size() + valSize);
  const uint32_t valOff = static_cast<uint32_t>(end - valSize);
  const uint32_t keyOff = static_cast<uint32_t>(valOff - key.size());
  const uint32_t node = static_cast<uint32_t>((keyOff - nodeBytes + nodeAlign) & ~nodeAlign);

  if (!key.empty()) std::memcpy(buf_ + keyOff, key.data(), key.size());
  v.Encode(std::span<uint8_t>(buf_ + valOff, valSize));
  uint8_t* p = buf_ + node;
  const uint16_t keySize = static_cast<uint16_t>(key.size());
  const uint16_t height = static_cast<uint16_t>(h);
  std::memcpy(p + 8, &keyOff, 4);
  std::memcpy(p + 12, &keySize, 2);
  std::memcpy(p + 14, &height, 2);
  // Not yet visible to anyone: plain stores suffice before the node is
  // published by the link that points to it.
  value(node).store((uint64_t{valSize} << 32) | valOff, std::memory_order_relaxed);
  return node;
}

uint32_t Arena::putVal(const y::ValueStruct& v) {
  const uint32_t size = v.EncodedSize();
  const uint32_t off = static_cast<uint32_t>(reserve(size) - size);
  v.Encode(std::span<uint8_t>(buf_ + off, size));
  return off;
}


}  // namespace kiv::qebdb::skl
