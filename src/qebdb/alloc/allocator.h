// Arena allocators: memory handed out by bumping an offset in large chunks
// and released only as a whole, so that a table builder allocates nothing
// per block. A pool keeps a few arenas for reuse.
#ifndef KIV_QEBDB_ALLOC_ALLOCATOR_H_
#define KIV_QEBDB_ALLOC_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::qebdb::alloc {

class Allocator {
 public:
  // The first chunk holds initial bytes (at least 1 KiB); it is reserved,
  // not touched, until used.
  Allocator(size_t initial, std::string_view tag);
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  // n bytes, 8-aligned, uninitialised, valid until Reset or destruction.
  // Safe to call from several tasks at once.
  std::span<uint8_t> Allocate(size_t n);
  // Forgets every allocation; the largest chunk is kept for reuse.
  void Reset();

  void SetTag(std::string_view tag);
  std::string Tag() const;
  // Bytes handed out since the last Reset.
  size_t Allocated() const;
  // Bytes of the chunks held.
  size_t Size() const;

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> mem;
    size_t cap = 0;
  };

  mutable std::mutex mu_;
  std::string tag_;
  std::vector<Chunk> chunks_;  // the last one is being filled
  size_t used_ = 0;            // in the last chunk
  size_t allocated_ = 0;
};

// A bounded pool of reusable allocators. Thread-safe.
class AllocatorPool {
 public:
  explicit AllocatorPool(size_t capacity) : capacity_(capacity) {}

  // An allocator from the pool (reset) or a new one of sz initial bytes.
  std::unique_ptr<Allocator> Get(size_t sz, std::string_view tag);
  // Takes the allocator back; kept when the pool has room, else freed.
  void Return(std::unique_ptr<Allocator> a);

 private:
  std::mutex mu_;
  const size_t capacity_;
  std::vector<std::unique_ptr<Allocator>> free_;
};

}  // namespace kiv::qebdb::alloc

#endif  // KIV_QEBDB_ALLOC_ALLOCATOR_H_
