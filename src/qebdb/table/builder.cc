/*
 * Builds a table from keys added in sorted order. Entries gather in curBlock_; when the next one
 * would overfill it, finishBlock seals the block and, if blocks are to be compressed or
 * enciphered, queues it in job_ for the shared workers. They run handleBlock and report through
 * blocksDone, while pending_ counts the blocks still out. Done seals the last block, waits for
 * pending_ to reach 0 and builds the index, and buildData::Copy lays out the result. Block and
 * index bytes live in alloc_, so a buildData can be read only until Close.
 */
#include "qebdb/table/builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qebdb/fb/fb.h"
#include "qebdb/pb/checksum.h"
#include "qebdb/table/block_workers.h"
#include "qebdb/table/compress.h"
#include "qebdb/y/bloom.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/encrypt.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb::table {

namespace {

constexpr uint64_t kMaxU32 = 0xffffffffull;
constexpr uint32_t kMaxBlockBuffer = 1u << 30;

// The length of the common prefix of a and b.
size_t commonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    // In a little-endian word the lowest differing bit lies in the first differing byte: an xor of
    // 0x05000000 has 24 trailing zeros, so 3 more bytes match.
    if (x != y) return i + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The 12-byte CRC-32C Checksum record of data.
void calculateChecksum(std::span<const uint8_t> data, uint8_t* out) {
  pb::Checksum c{pb::Checksum_CRC32C, y::CalculateChecksum(data, pb::Checksum_CRC32C)};
  y::AssertTrue(c.MarshalToSizedBuffer({out, pb::Checksum::kSize}).has_value());
}

}  // namespace

std::unique_ptr<Builder> NewTableBuilder(Options opts) { return std::unique_ptr<Builder>(new Builder(std::move(opts))); }

Builder::Builder(Options opts) : opts_(std::move(opts)) {
  const uint64_t sz = std::min<uint64_t>(2 * opts_.TableSize, maxAllocatorInitialSz);
  if (opts_.AllocPool) {
    alloc_ = opts_.AllocPool->Get(sz, "TableBuilder");
    alloc_->SetTag("Builder");
  } else {
    alloc_ = std::make_unique<alloc::Allocator>(sz, "Builder");
  }
  // ReachedCapacity reports full at 95% of TableSize: 1992294 bytes for a table of 2 MiB.
  opts_.tableCapacity = static_cast<uint64_t>(static_cast<double>(opts_.TableSize) * 0.95);
  keyHashes_.reserve(1024);
  entryOffsets_.reserve(256);
  newBlock();
  useWorkers_ = opts_.Compression != options::None || opts_.DataKey != nullptr;
}

Builder::~Builder() {
  int64_t n;  // a builder dropped without Done may still have blocks queued
  while ((n = pending_.load()) != 0) pending_.wait(n);
  // Must follow the wait, since queued blocks are read from and written to memory of this
  // allocator.
  Close();
}

void Builder::newBlock() {
  curBlock_ = std::make_unique<bblock>();
  const uint32_t cap = static_cast<uint32_t>(std::max(opts_.BlockSize, 0)) + padding;
  curBlock_->data = alloc_->Allocate(cap).data();
  curBlock_->cap = cap;
  entryOffsets_.clear();
}

// Returns room for need bytes at the block's end. Growing moves the block, so pointers into it
// from before the call must not be used after it. With cap 4352, end 4300 and need 10000, doubling
// gives 8704, too little, so the new capacity is 14300.
uint8_t* Builder::allocate(uint32_t need) {
  bblock& b = *curBlock_;
  if (b.cap - b.end < need) {
    const uint64_t grown = std::max<uint64_t>(std::min<uint64_t>(2ull * b.cap, kMaxBlockBuffer), uint64_t{b.end} + need);
    y::AssertTrue(grown < kMaxU32);
    uint8_t* nb = alloc_->Allocate(grown).data();
    std::memcpy(nb, b.data, b.end);
    b.data = nb;
    b.cap = static_cast<uint32_t>(grown);
  }
  uint8_t* p = b.data + b.end;
  b.end += need;
  return p;
}

void Builder::append(std::span<const uint8_t> data) {
  if (data.empty()) return;
  std::memcpy(allocate(static_cast<uint32_t>(data.size())), data.data(), data.size());
}

void Builder::Add(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen) {
  addInternal(key, v, valueLen, false);
}

void Builder::AddStaleKey(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen) {
  staleDataSize_ += static_cast<int64_t>(key.size() + v.Value.size() + 8);
  addInternal(key, v, valueLen, true);
}

void Builder::addInternal(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen, bool isStale) {
  // Decided before the entry is written, because its overlap depends on which block's base key it
  // is stored against.
  if (shouldFinishBlock(key, v)) {
    // The key becomes the new block's base key, which the index repeats.
    if (isStale) staleDataSize_ += static_cast<int64_t>(key.size() + 8);
    finishBlock();
    newBlock();
  }
  addHelper(key, v, valueLen);
}

bool Builder::shouldFinishBlock(std::span<const uint8_t> key, const y::ValueStruct& v) const {
  const uint64_t n = entryOffsets_.size();
  // An empty block takes its first entry whatever BlockSize says, so an entry larger than a block
  // gets in.
  if (n == 0) return false;
  const uint64_t entriesOffsetsSize = 4 * (n + 1) + 16;
  y::AssertTrue(entriesOffsetsSize < kMaxU32);
  // Counts the key whole, though a shared prefix will not be stored. With end 3900, 50 entries, a
  // 40-byte key and a 100-byte value, the estimate is 3900 + 6 + 40 + 100 + 220 = 4266, which
  // closes a block of 4096.
  uint64_t estimate = uint64_t{curBlock_->end} + 6 + key.size() + v.EncodedSize() + entriesOffsetsSize;
  if (opts_.DataKey) estimate += y::kIVSize;
  y::AssertTrue(uint64_t{curBlock_->end} + estimate < kMaxU32);
  return estimate > static_cast<uint64_t>(std::max(opts_.BlockSize, 0));
}

void Builder::addHelper(std::span<const uint8_t> key, const y::ValueStruct& v, uint32_t valueLen) {
  // One hash per added entry, so several versions of a user key each count in the index's key
  // count.
  keyHashes_.push_back(y::Hash(y::ParseKey(key)));
  maxVersion_ = std::max(maxVersion_, y::ParseTs(key));

  bblock& b = *curBlock_;
  size_t overlap = 0;
  if (entryOffsets_.empty()) {
    b.baseKeyLen = static_cast<uint32_t>(key.size());  // written whole just below, at data + 4
  } else {
    // Compared with the block's base key, not the previous key, so a reader can rebuild any entry
    // from the base key alone. A 16-byte key sharing 10 bytes is stored as lengths 10 and 6 and
    // its last 6 bytes.
    overlap = commonPrefix(key, b.baseKey());
  }
  const size_t diff = key.size() - overlap;
  // Both lengths are stored in 16 bits.
  y::AssertTrue(overlap <= 0xffff);
  y::AssertTrue(diff <= 0xffff);

  // Taken before allocate moves end past the entry.
  entryOffsets_.push_back(b.end);
  const uint32_t encoded = v.EncodedSize();
  const uint64_t need = headerSize + diff + encoded;
  y::AssertTrue(uint64_t{b.end} + need < kMaxU32);
  uint8_t* p = allocate(static_cast<uint32_t>(need));
  const uint16_t h[2] = {static_cast<uint16_t>(overlap), static_cast<uint16_t>(diff)};
  std::memcpy(p, h, headerSize);  // host order: little-endian
  std::memcpy(p + headerSize, key.data() + overlap, diff);
  v.Encode({p + headerSize + diff, encoded});
  onDiskSize_ += valueLen;
}

void Builder::finishBlock() {
  if (entryOffsets_.empty()) return;
  bblock* b = curBlock_.get();
  append(y::U32SliceToBytes(entryOffsets_));
  y::PutU32BE(allocate(4), static_cast<uint32_t>(entryOffsets_.size()));
  // The checksum covers the entries, offsets and count, but not itself or its length.
  const uint32_t before = b->end;
  uint8_t* cs = allocate(pb::Checksum::kSize);
  calculateChecksum({b->data, before}, cs);
  y::PutU32BE(allocate(4), pb::Checksum::kSize);

  uncompressedSize_.fetch_add(b->end, std::memory_order_relaxed);
  // Estimates the block's share of the index: a 17-byte base key rounds up to 20, plus 40, is 60.
  lenOffsets_ += (b->baseKeyLen + 3) / 4 * 4 + 40;
  // The list keeps the order of adding, so workers may finish blocks in any order. Moving the
  // owner leaves b valid.
  blockList_.push_back(std::move(curBlock_));
  if (useWorkers_) {
    job_.blocks[job_.n++] = b;
    if (job_.n == kBlocksPerJob) submitJob();
  } else {
    b->stored = {b->data, b->end};
  }
}

// Runs on a worker thread while the builder goes on adding entries, so it touches just this block,
// the atomic size and alloc_, whose Allocate must therefore bear concurrent calls. Compression
// comes first because enciphered bytes hardly compress.
void Builder::handleBlock(bblock* b) {
  std::span<uint8_t> data{b->data, b->end};
  if (opts_.Compression != options::None) {
    data = y::Check2(compressData(opts_.Compression, data, opts_.ZSTDCompressionLevel, *alloc_));
  }
  if (opts_.DataKey) {
    auto enc = encrypt(data);
    if (!enc) y::Check(y::Wrap(enc.error(), "Error while encrypting block in table builder."));
    data = *enc;
  }
  y::AssertTrue(data.size() <= maxEncodedLen(opts_.Compression, b->end) + padding + 1);
  b->stored = data;
  compressedSize_.fetch_add(static_cast<uint32_t>(data.size()), std::memory_order_relaxed);
}

void Builder::submitJob() {
  if (job_.n == 0) return;
  job_.builder = this;
  // At most 6 blocks per CPU in flight for one builder (a queue of 4 per
  // CPU and one in each of 2 per CPU workers): that bounds its memory and
  // how far ReachedCapacity lags behind.
  const int64_t limit = static_cast<int64_t>(6 * BlockWorkers::Shared().Threads());
  // With 8 threads the limit is 48, so 44 blocks out and a job of 8 must wait. With none out the
  // job goes through regardless: one thread gives a limit of 6, and a full job of 8 would
  // otherwise wait forever.
  int64_t n;
  while ((n = pending_.load(std::memory_order_acquire)) > 0 && n + static_cast<int64_t>(job_.n) > limit) pending_.wait(n);
  // Raised before Submit, or a quick worker could lower the count first.
  pending_.fetch_add(static_cast<int64_t>(job_.n), std::memory_order_relaxed);
  BlockWorkers::Shared().Submit(job_);
  job_.n = 0;
}

void Builder::blocksDone(size_t n) {
  // Waiters are notified at 0, so a submitJob asleep at the limit may sleep until the whole
  // backlog is done. The release half makes the stored spans visible to Done's acquire load.
  if (pending_.fetch_sub(static_cast<int64_t>(n), std::memory_order_acq_rel) == static_cast<int64_t>(n)) {
    pending_.notify_all();
  }
}

Result<std::span<uint8_t>> Builder::encrypt(std::span<const uint8_t> data) {
  auto iv = y::GenerateIV();
  if (!iv) return Fail(y::Wrap(iv.error(), "Error while generating IV in Builder.encrypt"));
  std::span<uint8_t> dst = alloc_->Allocate(data.size() + y::kIVSize);
  if (auto r = y::XORBlock(dst.first(data.size()), data, opts_.DataKey->Data, *iv); !r) {
    return Fail(y::Wrap(r.error(), "Error while encrypting in Builder.encrypt"));
  }
  y::AssertTrue(iv->size() == y::kIVSize);
  // The IV follows the ciphertext, so the result is kIVSize bytes longer than the input.
  std::memcpy(dst.data() + data.size(), iv->data(), y::kIVSize);
  return dst;
}

bool Builder::ReachedCapacity() const {
  const bool plain = opts_.Compression == options::None && !opts_.DataKey;
  // The compressed size grows as workers finish, so it trails the blocks handed over. For the open
  // block, just the offsets are counted.
  const uint64_t s = plain ? uncompressedSize_.load(std::memory_order_relaxed)
                           : compressedSize_.load(std::memory_order_relaxed);
  const uint32_t estimate =
      static_cast<uint32_t>(s + 4 * entryOffsets_.size() + 4 + 8 + 4 + 4 + lenOffsets_);
  return estimate > opts_.tableCapacity;
}

std::span<const uint8_t> Builder::buildIndex(std::span<const uint8_t> bloom, uint32_t* dataSize) {
  flatbuffers::FlatBufferBuilder fbb(lenOffsets_ + bloom.size() + 1024);
  std::vector<flatbuffers::Offset<fb::BlockOffset>> offsets;
  offsets.reserve(blockList_.size());
  uint32_t running = 0;
  for (const auto& b : blockList_) {
    // FlatBuffers cannot nest objects under construction, so the key is written before its
    // BlockOffset is begun, and both vectors before the TableIndex.
    const auto key = fbb.CreateVector(b->baseKey().data(), b->baseKey().size());
    fb::BlockOffsetBuilder bo(fbb);
    bo.add_key(key);
    // Stored sizes of 1000 and 900 give offsets 0 and 1000 and a data size of 1900.
    bo.add_offset(running);
    bo.add_len(static_cast<uint32_t>(b->stored.size()));
    offsets.push_back(bo.Finish());
    running += static_cast<uint32_t>(b->stored.size());
  }
  const auto offsetsVec = fbb.CreateVector(offsets);
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bloomVec;
  if (!bloom.empty()) bloomVec = fbb.CreateVector(bloom.data(), bloom.size());
  onDiskSize_ += running;

  fb::TableIndexBuilder ti(fbb);
  ti.add_offsets(offsetsVec);
  if (!bloom.empty()) ti.add_bloom_filter(bloomVec);
  ti.add_max_version(maxVersion_);
  ti.add_uncompressed_size(uncompressedSize_.load());
  ti.add_key_count(static_cast<uint32_t>(keyHashes_.size()));
  ti.add_on_disk_size(onDiskSize_);
  ti.add_stale_data_size(static_cast<uint32_t>(staleDataSize_));
  fbb.Finish(ti.Finish());

  // Copied out because fbb frees its buffer on return.
  std::span<uint8_t> out = alloc_->Allocate(fbb.GetSize());
  std::memcpy(out.data(), fbb.GetBufferPointer(), fbb.GetSize());
  // The index counts its own length.
  fb::TableIndex* root = fb::GetMutableRootAsTableIndex(out);
  y::AssertTrue(root->mutate_on_disk_size(root->on_disk_size() + static_cast<uint32_t>(out.size())));
  *dataSize = running;
  return out;
}

buildData Builder::Done() {
  y::AssertTruef(!done_, "table builder: Done called twice");
  done_ = true;
  finishBlock();
  // Sends the last, partly filled job; without it those blocks would have no stored bytes.
  submitJob();
  int64_t n;
  while ((n = pending_.load(std::memory_order_acquire)) != 0) pending_.wait(n);
  curBlock_.reset();

  buildData bd;
  bd.alloc = alloc_.get();
  if (blockList_.empty()) return bd;

  y::Filter filter;
  if (opts_.BloomFalsePositive > 0) {
    const int bits = y::BloomBitsPerKey(static_cast<int>(keyHashes_.size()), opts_.BloomFalsePositive);
    filter = y::NewFilter(keyHashes_, bits);
  }
  uint32_t dataSize = 0;
  std::span<const uint8_t> index = buildIndex(filter, &dataSize);
  if (opts_.DataKey) index = y::Check2(encrypt(index));

  bd.blockList.reserve(blockList_.size());
  for (const auto& b : blockList_) bd.blockList.push_back(b->stored);
  bd.index = index;
  // Taken over the index as stored, after encipherment, so a reader can check it before
  // deciphering.
  calculateChecksum(index, bd.checksum.data());
  bd.Size = size_t{dataSize} + index.size() + bd.checksum.size() + 4 + 4;
  return bd;
}

std::vector<uint8_t> Builder::Finish() {
  buildData bd = Done();
  std::vector<uint8_t> out(bd.Size);
  y::AssertTrue(bd.Copy(out) == bd.Size);
  return out;
}

void Builder::Close() {
  // Lets the destructor call Close again after an explicit one.
  if (!alloc_) return;
  if (opts_.AllocPool) opts_.AllocPool->Return(std::move(alloc_));
  alloc_.reset();
}

size_t buildData::Copy(std::span<uint8_t> dst) const {
  size_t written = 0;
  auto put = [&](std::span<const uint8_t> b) {
    // A short dst cuts the output off, and the smaller return value shows it.
    const size_t n = std::min(b.size(), dst.size() - written);
    if (n > 0) std::memcpy(dst.data() + written, b.data(), n);
    written += n;
  };
  for (const auto& b : blockList) put(b);
  put(index);
  uint8_t len[4];
  // Each length follows the bytes it measures, so a reader can work backwards from the end of the
  // table.
  y::PutU32BE(len, static_cast<uint32_t>(index.size()));
  put(len);
  put(checksum);
  y::PutU32BE(len, static_cast<uint32_t>(checksum.size()));
  put(len);
  return written;
}

}  // namespace kiv::qebdb::table
