/*
 * Serves memory by advancing used_ through the last chunk and appends a new chunk when a request
 * does not fit. The constructor and Reset both leave a chunk in the list, so Allocate can take
 * back() unchecked. The pool resets an arena when it is returned, so Get only has to set the new
 * tag.
 */
#include "qebdb/alloc/allocator.h"

#include <algorithm>
#include <utility>

namespace kiv::qebdb::alloc {

namespace {
constexpr size_t kMinChunk = 1024;
constexpr size_t kMaxChunk = size_t{1} << 30;
constexpr size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }
}  // namespace

Allocator::Allocator(size_t initial, std::string_view tag) : tag_(tag) {
  const size_t cap = std::max(Align8(initial), kMinChunk);
  chunks_.push_back(Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), cap});
}

std::span<uint8_t> Allocator::Allocate(size_t n) {
  // A request for 0 bytes still uses 8, so its pointer differs from the next one's.
  const size_t need = Align8(std::max<size_t>(n, 1));
  std::lock_guard lock(mu_);
  Chunk* c = &chunks_.back();
  if (c->cap - used_ < need) {
    // After a 1024-byte chunk, a request for 5000 gets a chunk of 5000, one for 8 gets 2048. The
    // old chunk's tail is given up, but its memory stays where it is.
    const size_t cap = std::max(need, std::min(2 * c->cap, kMaxChunk));
    chunks_.push_back(Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), cap});
    c = &chunks_.back();
    used_ = 0;
  }
  uint8_t* p = c->mem.get() + used_;
  used_ += need;
  allocated_ += need;
  return {p, n};
}

void Allocator::Reset() {
  std::lock_guard lock(mu_);
  auto largest = std::max_element(chunks_.begin(), chunks_.end(),
                                  [](const Chunk& a, const Chunk& b) { return a.cap < b.cap; });
  // Moved out first, since clear() frees every chunk still in the list.
  Chunk keep = std::move(*largest);
  chunks_.clear();
  chunks_.push_back(std::move(keep));
  used_ = 0;
  allocated_ = 0;
}

void Allocator::SetTag(std::string_view tag) {
  std::lock_guard lock(mu_);
  tag_ = tag;
}

std::string Allocator::Tag() const {
  std::lock_guard lock(mu_);
  return tag_;
}

size_t Allocator::Allocated() const {
  std::lock_guard lock(mu_);
  return allocated_;
}

size_t Allocator::Size() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& c : chunks_) n += c.cap;
  return n;
}

std::unique_ptr<Allocator> AllocatorPool::Get(size_t sz, std::string_view tag) {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      // A reused arena keeps its own chunk size; sz counts only for a new one.
      auto a = std::move(free_.back());
      free_.pop_back();
      a->SetTag(tag);
      return a;
    }
  }
  return std::make_unique<Allocator>(sz, tag);
}

void AllocatorPool::Return(std::unique_ptr<Allocator> a) {
  if (!a) return;
  a->Reset();
  std::lock_guard lock(mu_);
  if (free_.size() < capacity_) free_.push_back(std::move(a));
}

}  // namespace kiv::qebdb::alloc
