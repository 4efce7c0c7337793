#include "qebdb/skl/arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::skl {

namespace {

constexpr uint64_t kHugePage = uint64_t{2} << 20;

}  // namespace

Arena::Arena(uint64_t size) : cap_(size), mapped_(size ? size : 1) {
  y::AssertTruef(size < (uint64_t{1} << 32), "Arena size {} is not below 4 GiB", size);
  // Anonymous memory comes zeroed (links start empty) and page-aligned.
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  y::AssertTruef(p != MAP_FAILED, "Arena of {} bytes cannot be allocated: {}", size, std::strerror(errno));
  // Nodes are inserted in any key order, so every step of a walk lands on
  // another page: with small pages nearly each one missed the TLB.
  if (mapped_ >= kHugePage) (void)madvise(p, mapped_, MADV_HUGEPAGE);
  buf_ = static_cast<uint8_t*>(p);
}

Arena::~Arena() { munmap(buf_, mapped_); }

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
