#include "qebdb/table/block.h"

#include "qebdb/pb/checksum.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/options.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb::table {

std::atomic<int32_t> NumBlocks{0};

bool Block::incrRef() {
  int32_t r = ref_.load(std::memory_order_acquire);
  do {
    if (r == 0) return false;
  } while (!ref_.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel));
  return true;
}

void Block::decrRef() {
  const int32_t r = ref_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  y::AssertTrue(r >= 0);
  if (r > 0) return;
  NumBlocks.fetch_sub(1, std::memory_order_relaxed);
  if (freeMe) {
    buf.reset();
    data = {};
    checksum = {};
    entryOffsets = {};
  }
}

Result<void> Block::verifyCheckSum() const {
  pb::Checksum cs;
  if (auto r = cs.Unmarshal(checksum); !r) return Fail(wrap(r.error(), "unable to unmarshal checksum for block"));
  return y::VerifyChecksum(data, cs);
}

int64_t Block::cost() const {
  // The bytes the block keeps alive: its own buffer, or its stored bytes
  // in the mapping.
  const int64_t held = freeMe ? static_cast<int64_t>(bufCap) : static_cast<int64_t>(storedLen);
  const int64_t toChecksum = static_cast<int64_t>(data.size());
  return 24 + held + (held - toChecksum) + 4 * static_cast<int64_t>(entryOffsets.size());
}

void BlockEvictHandler(std::shared_ptr<Block>& b) {
  if (b) b->decrRef();
}

Result<std::shared_ptr<BlockCache>> NewBlockCache(const cache::tinylfu::Config& config) {
  auto c = BlockCache::New(config, BlockEvictHandler);
  if (!c) return Fail(c.error());
  return std::shared_ptr<BlockCache>(std::move(*c));
}

Result<std::shared_ptr<IndexCache>> NewIndexCache(const cache::tinylfu::Config& config) {
  auto c = IndexCache::New(config);
  if (!c) return Fail(c.error());
  return std::shared_ptr<IndexCache>(std::move(*c));
}

}  // namespace kiv::qebdb::table
