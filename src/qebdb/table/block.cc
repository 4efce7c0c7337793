/*
 * Keeps a block's bytes usable while someone holds a reference, and prepares its keys for fast
 * search. A block starts with one reference; incrRef adds one unless the count has reached 0, and
 * the last decrRef lets go of the bytes. The shared_ptr held by the cache keeps the Block object
 * alive, apart from that count. buildKeyNumbers reads data, entriesIndexStart and entryOffsets, so
 * they must be set before it.
 */
#include "qebdb/table/block.h"

#include <algorithm>
#include <cstring>

#include "qebdb/pb/checksum.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/options.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::table {

std::atomic<int32_t> NumBlocks{0};

bool Block::incrRef() {
  int32_t r = ref_.load(std::memory_order_acquire);
  // A failed exchange loads the current count into r, so each retry tests for 0 again and a
  // discarded block cannot be revived.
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
  // The three views are cleared along with the buffer they would otherwise dangle into.
  if (freeMe) {
    buf.reset();
    data = {};
    checksum = {};
    entryOffsets = {};
  }
  sharedPrefix = {};
  keyNumbers = {};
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
  // Filling keyNumbers raises the cost by 8 bytes per entry, 800 for 100 entries.
  return 24 + held + (held - toChecksum) + 4 * static_cast<int64_t>(entryOffsets.size()) +
         8 * static_cast<int64_t>(keyNumbers.size());
}

void Block::buildKeyNumbers() {
  sharedPrefix = {};
  keyNumbers.clear();
  const std::span<const uint8_t> entries = data.first(static_cast<size_t>(entriesIndexStart));
  const size_t n = entryOffsets.size();
  auto le16 = [](const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return size_t{v};
  };
  if (n == 0 || entries.size() < headerSize) return;
  // The first entry stores its key whole, so its second length field is the base key's length.
  const size_t baseLen = le16(entries.data() + 2);
  if (baseLen < 8 || headerSize + baseLen > entries.size()) return;
  const std::span<const uint8_t> base = entries.subspan(headerSize, baseLen);
  // Entry i's overlap with the base key and its own key bytes, checked as
  // the iterator checks them.
  auto entry = [&](size_t i, size_t& overlap, std::span<const uint8_t>& diff) {
    const size_t start = entryOffsets[i];
    const size_t end = i + 1 < n ? entryOffsets[i + 1] : entries.size();
    if (start > end || end > entries.size() || end - start < headerSize) return false;
    const uint8_t* e = entries.data() + start;
    overlap = le16(e);
    const size_t d = le16(e + 2);
    if (overlap > baseLen || headerSize + d > end - start || overlap + d < 8) return false;
    diff = {e + headerSize, d};
    return true;
  };
  // Keys are sorted, so what the first and the last user key share, all do.
  size_t lastOverlap;
  std::span<const uint8_t> lastDiff;
  if (!entry(n - 1, lastOverlap, lastDiff)) return;
  const size_t baseUser = baseLen - 8, lastUser = lastOverlap + lastDiff.size() - 8;
  // The overlap can run into the 8-byte suffix, so it is capped by both user-key lengths. User
  // keys user0001 to user0042 overlap by 6, giving shared = 6.
  size_t shared = std::min({lastOverlap, baseUser, lastUser});
  if (shared == lastOverlap) {
    shared += y::SharedPrefixLen(base.subspan(shared, baseUser - shared), lastDiff.first(lastUser - shared));
  }
  std::vector<uint64_t> numbers(n);
  for (size_t i = 0; i < n; ++i) {
    size_t overlap;
    std::span<const uint8_t> diff;
    if (!entry(i, overlap, diff)) return;
    const size_t user = overlap + diff.size() - 8;
    uint64_t v = 0;
    // Big-endian packing makes number order follow byte order. With shared = 6, user0001 gives
    // 0x3031000000000000; the zero padding means that unequal keys can tie.
    for (size_t j = shared; j < shared + 8; ++j) {
      const uint64_t b = j >= user ? 0 : (j < overlap ? base[j] : diff[j - overlap]);
      v = (v << 8) | b;
    }
    numbers[i] = v;
  }
  // Set last, so an early return on a damaged entry leaves both empty.
  sharedPrefix = base.first(shared);
  keyNumbers = std::move(numbers);
}

// A reader that still holds a reference keeps the bytes after eviction.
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
