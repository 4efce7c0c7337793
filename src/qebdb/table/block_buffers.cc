#include "qebdb/table/block_buffers.h"

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include "qebdb/sync/short_mutex.h"

namespace kiv::qebdb::table {

namespace {

// Capacities are multiples of 4 KiB; buffers up to 64 KiB are kept, at
// most keepBytes of them per shard. Threads pick a shard by their id, so
// that readers on many cores seldom meet on one lock.
constexpr size_t step = 4096;
constexpr size_t classes = 16;
constexpr size_t shards = 8;
constexpr size_t keepBytes = 8 << 20;

struct shard {
  sync::shortMutex mu;
  std::array<std::vector<uint8_t*>, classes> free;
  size_t bytes = 0;
};

std::array<shard, shards>& pool() {
  static auto* p = new std::array<shard, shards>;  // never destroyed: blocks may be released at exit
  return *p;
}

shard& mine() {
  thread_local const size_t i = std::hash<std::thread::id>{}(std::this_thread::get_id()) % shards;
  return pool()[i];
}

}  // namespace

void blockBufferReturn::operator()(uint8_t* p) const {
  if (p == nullptr) return;
  const size_t c = cap / step;
  if (cap % step == 0 && c >= 1 && c <= classes) {
    shard& s = mine();
    std::lock_guard l(s.mu);
    if (s.bytes + cap <= keepBytes) {
      s.free[c - 1].push_back(p);
      s.bytes += cap;
      return;
    }
  }
  delete[] p;
}

blockBuffer takeBlockBuffer(size_t n) {
  const size_t cap = (std::max<size_t>(n, 1) + step - 1) / step * step;
  const size_t c = cap / step;
  if (c <= classes) {
    shard& s = mine();
    std::lock_guard l(s.mu);
    auto& list = s.free[c - 1];
    if (!list.empty()) {
      uint8_t* p = list.back();
      list.pop_back();
      s.bytes -= cap;
      return blockBuffer(p, blockBufferReturn{cap});
    }
  }
  return blockBuffer(new uint8_t[cap], blockBufferReturn{cap});
}

}  // namespace kiv::qebdb::table
