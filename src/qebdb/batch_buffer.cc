/*
 * Packs length-prefixed slices into one heap block and counts the capacity held across the
 * process. SliceAllocate and Write both append through grow, which may move the block, so a span
 * handed out earlier dangles once a later append outgrows the capacity. Only the count is atomic;
 * a buffer itself has no locking.
 */
#include "qebdb/batch_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "qebdb/y/fail.h"

namespace kiv::qebdb {

namespace {

std::atomic<int64_t> heldBytes{0};

constexpr size_t lenSize = 4;

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

BatchBuffer::BatchBuffer(size_t capacity, std::string_view tag) : tag_(tag) {
  if (capacity > 0) grow(capacity);
}

BatchBuffer::~BatchBuffer() { Release(); }

int64_t BatchBuffer::HeldBytes() { return heldBytes.load(std::memory_order_relaxed); }

// need is the total capacity, not the extra: with cap_ at 64, need 70 gives 128 and need 200 gives
// 200.
void BatchBuffer::grow(size_t need) {
  if (need <= cap_) return;
  const size_t cap = std::max(need, cap_ * 2);
  // Uninitialised on purpose: only the bytes written are touched.
  std::unique_ptr<uint8_t[]> b(new uint8_t[cap]);
  if (len_ > 0) std::memcpy(b.get(), buf_.get(), len_);
  heldBytes.fetch_add(static_cast<int64_t>(cap) - static_cast<int64_t>(cap_), std::memory_order_relaxed);
  buf_ = std::move(b);
  cap_ = cap;
}

std::span<uint8_t> BatchBuffer::SliceAllocate(size_t n) {
  y::AssertTruef(n <= UINT32_MAX, "slice of {} bytes", n);
  grow(len_ + lenSize + n);
  // On an empty buffer, n = 5 writes 5 0 0 0, returns bytes 4 to 8 and leaves len_ at 9.
  putU32(buf_.get() + len_, static_cast<uint32_t>(n));
  std::span<uint8_t> s(buf_.get() + len_ + lenSize, n);
  len_ += lenSize + n;
  return s;
}

Result<void> BatchBuffer::SliceIterate(const std::function<Result<void>(std::span<const uint8_t>)>& fn) const {
  size_t off = 0;
  while (off < len_) {
    // Only SliceAllocate writes the lengths, so they always fit.
    const size_t n = getU32(buf_.get() + off);
    off += lenSize;
    if (auto r = fn(std::span<const uint8_t>(buf_.get() + off, n)); !r) return r;
    off += n;
  }
  return {};
}

void BatchBuffer::Write(const BatchBuffer& other) {
  if (other.len_ == 0) return;
  grow(len_ + other.len_);
  std::memcpy(buf_.get() + len_, other.buf_.get(), other.len_);
  len_ += other.len_;
}

void BatchBuffer::Release() {
  heldBytes.fetch_sub(static_cast<int64_t>(cap_), std::memory_order_relaxed);
  buf_.reset();
  // Zeroed so that the destructor's Release after an explicit one subtracts nothing more.
  cap_ = 0;
  len_ = 0;
}

}  // namespace kiv::qebdb
