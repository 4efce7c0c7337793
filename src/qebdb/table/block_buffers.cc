#include "qebdb/table/block_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "qebdb/sync/short_mutex.h"

namespace kiv::qebdb::table {

namespace {

// Capacities are multiples of 4 KiB; buffers up to 64 KiB are carved from
// chunks of 2 MiB mapped for them. The allocator would serve each one from
// its heap, growing the heap by a page or so each time: one mprotect per
// block read while the cache fills, which holds the process's memory map
// lock against every page fault of the other threads. Threads pick a shard
// by their id, so that readers on many cores seldom meet on one lock; a
// buffer goes back to the chunk it came from, and so to that chunk's shard.
constexpr size_t step = 4096;
constexpr size_t classes = 16;
constexpr size_t shards = 8;
constexpr size_t chunkBytes = 2 << 20;
constexpr size_t slotsPerChunk = chunkBytes / step;  // of the smallest class
// Chunks with no buffer out that a shard keeps for later blocks.
constexpr size_t keepIdle = 4;

struct shard;

// The head of a chunk, in its first slot; the chunk is aligned to its size,
// so a buffer finds it by masking its address.
struct chunk {
  shard* owner;
  chunk* prev;  // in the owner's list of chunks with a free slot
  chunk* next;
  uint32_t cls;  // slot bytes / step
  uint32_t live;
  uint32_t freeCount;
  uint16_t freeSlots[slotsPerChunk];
};
static_assert(sizeof(chunk) <= step, "a chunk's head fits its first slot");

struct shard {
  sync::shortMutex mu;
  std::array<chunk*, classes> withRoom{};
  size_t idle = 0;
};

std::array<shard, shards>& pool() {
  static auto* p = new std::array<shard, shards>;  // never destroyed: blocks may be released at exit
  return *p;
}

shard& mine() {
  thread_local const size_t i = std::hash<std::thread::id>{}(std::this_thread::get_id()) % shards;
  return pool()[i];
}

void unlink(shard& s, chunk* k) {
  if (k->prev != nullptr) {
    k->prev->next = k->next;
  } else {
    s.withRoom[k->cls - 1] = k->next;
  }
  if (k->next != nullptr) k->next->prev = k->prev;
  k->prev = k->next = nullptr;
}

void pushFront(shard& s, chunk* k) {
  chunk*& head = s.withRoom[k->cls - 1];
  k->prev = nullptr;
  k->next = head;
  if (head != nullptr) head->prev = k;
  head = k;
}

// A chunk aligned to its size, or none when the system has no memory.
chunk* mapChunk(shard& s, uint32_t cls) {
  void* m = mmap(nullptr, 2 * chunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(m);
  const uintptr_t base = (at + chunkBytes - 1) & ~(uintptr_t{chunkBytes} - 1);
  if (base > at) munmap(m, base - at);
  if (const uintptr_t tail = at + 2 * chunkBytes - (base + chunkBytes); tail > 0) {
    munmap(reinterpret_cast<void*>(base + chunkBytes), tail);
  }
  void* p = reinterpret_cast<void*>(base);
  // One fault per chunk rather than one per page, where the system allows.
  (void)madvise(p, chunkBytes, MADV_HUGEPAGE);
  auto* k = new (p) chunk;
  k->owner = &s;
  k->prev = k->next = nullptr;
  k->cls = cls;
  k->live = 0;
  // Slot 0 holds the head; the lowest slots are handed out first.
  const uint32_t slots = static_cast<uint32_t>(slotsPerChunk / cls);
  k->freeCount = 0;
  for (uint32_t i = slots; i-- > 1;) k->freeSlots[k->freeCount++] = static_cast<uint16_t>(i);
  return k;
}

uint8_t* slotAddress(chunk* k, uint32_t i) { return reinterpret_cast<uint8_t*>(k) + size_t{i} * k->cls * step; }

// Buffers checked by the address sanitizer: its own allocations, with
// guards around each, rather than slots side by side in a chunk.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool useChunks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool useChunks = false;
#else
constexpr bool useChunks = true;
#endif
#else
constexpr bool useChunks = true;
#endif

}  // namespace

void blockBufferReturn::operator()(uint8_t* p) const {
  if (p == nullptr) return;
  if (!fromChunk) {
    delete[] p;
    return;
  }
  auto* k = reinterpret_cast<chunk*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{chunkBytes} - 1));
  shard& s = *k->owner;
  chunk* release = nullptr;
  {
    std::lock_guard l(s.mu);
    const auto i = static_cast<uint32_t>((p - reinterpret_cast<uint8_t*>(k)) / (size_t{k->cls} * step));
    if (k->freeCount == 0) pushFront(s, k);
    k->freeSlots[k->freeCount++] = static_cast<uint16_t>(i);
    if (--k->live == 0) {
      if (s.idle < keepIdle) {
        ++s.idle;
      } else {
        unlink(s, k);
        release = k;
      }
    }
  }
  if (release != nullptr) munmap(release, chunkBytes);
}

blockBuffer takeBlockBuffer(size_t n) {
  const size_t cap = (std::max<size_t>(n, 1) + step - 1) / step * step;
  const size_t c = cap / step;
  if (useChunks && c <= classes) {
    shard& s = mine();
    std::lock_guard l(s.mu);
    chunk* k = s.withRoom[c - 1];
    if (k == nullptr) {
      k = mapChunk(s, static_cast<uint32_t>(c));
      if (k != nullptr) {
        pushFront(s, k);
        ++s.idle;
      }
    }
    if (k != nullptr) {
      if (k->live++ == 0) --s.idle;
      uint8_t* p = slotAddress(k, k->freeSlots[--k->freeCount]);
      if (k->freeCount == 0) unlink(s, k);
      return blockBuffer(p, blockBufferReturn{cap, true});
    }
  }
  return blockBuffer(new uint8_t[cap], blockBufferReturn{cap, false});
}

}  // namespace kiv::qebdb::table
