/*
 * Writes a builder's output as a table file, opens a table from a file or from bytes in memory,
 * and hands out its blocks, index and filter answers. Opening works from the end of the image: the
 * trailer locates the index, the index locates the blocks, and a reverse iterator then finds the
 * biggest key. After that, data_ views the mapping or the in-memory bytes, and block reads go
 * through the block cache, the index, decryption, decompression and bounds checks, in that order.
 * Blocks carry reference counts of their own, so each block handed out must be released. Cached
 * blocks must be evicted before the mapping goes, since a plain block is only a view of it.
 */
#include "qebdb/table/table.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/pb/checksum.h"
#include "qebdb/table/compress.h"
#include "qebdb/table/filename.h"
#include "qebdb/table/iterator.h"
#include "qebdb/y/bloom.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/encrypt.h"
#include "qebdb/y/durable.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/fault.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"

namespace kiv::qebdb::table {

namespace {

constexpr uint64_t kMaxU32 = 0xffffffffull;

// Releases the reference a function holds on every path.
struct BlockRelease {
  Block* b;
  ~BlockRelease() { b->decrRef(); }
};

}  // namespace

// Frees what the object holds but does not ask for the file to be deleted; that happens in
// DecrRef, when the last counted reference goes.
Table::~Table() = default;

namespace {

// Writes the file image with as few system calls as the parts allow.
Result<void> WriteImage(int fd, const std::string& fname, const buildData& bd) {
  // The parts point into bd and into the two length arrays below, so all of these must outlive the
  // last write. The 4 reserved beyond the blocks are the index, its length, the checksum and its
  // length.
  std::vector<iovec> parts;
  parts.reserve(bd.blockList.size() + 4);
  auto add = [&](std::span<const uint8_t> b) {
    // Empty parts are left out, so a batch always has bytes to write and the loop below moves
    // forward.
    if (!b.empty()) parts.push_back({const_cast<uint8_t*>(b.data()), b.size()});
  };
  for (const auto& b : bd.blockList) add(b);
  add(bd.index);
  uint8_t indexLen[4], checksumLen[4];
  // Lengths follow the data they describe, because the reader starts at the end of the file:
  // initIndex takes the last 4 bytes first and works back.
  y::PutU32BE(indexLen, static_cast<uint32_t>(bd.index.size()));
  y::PutU32BE(checksumLen, static_cast<uint32_t>(bd.checksum.size()));
  add(indexLen);
  add(bd.checksum);
  add(checksumLen);
  if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Write, fname, bd.Size); f.err != 0) {
    return Fail(Errorf("write {}: {}", fname, std::strerror(f.err)));
  }
  size_t at = 0, written = 0;
  // One call takes at most IOV_MAX parts and may write fewer bytes than asked. The offset comes
  // from written, not from the file position, so each round resumes exactly where the last one
  // ended.
  while (at < parts.size()) {
    const int n = static_cast<int>(std::min<size_t>(parts.size() - at, IOV_MAX));
    const ssize_t w = ::pwritev(fd, parts.data() + at, n, static_cast<off_t>(written));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write {}: {}", fname, std::strerror(errno)));
    }
    written += static_cast<size_t>(w);
    // Steps over the parts written in full and trims the one cut short. With parts of 100 and 50
    // bytes and w = 120, the first is passed, and the second starts 20 bytes in with 30 left.
    for (size_t left = static_cast<size_t>(w); left > 0;) {
      if (left >= parts[at].iov_len) {
        left -= parts[at].iov_len;
        ++at;
      } else {
        parts[at].iov_base = static_cast<uint8_t*>(parts[at].iov_base) + left;
        parts[at].iov_len -= left;
        left = 0;
      }
    }
  }
  y::AssertTrue(written == bd.Size);
  return {};
}

}  // namespace

// Returns an open table only once its bytes are written and synced. An empty builder is refused
// before any file is made.
Result<TablePtr> CreateTable(const std::string& fname, Builder& builder) {
  buildData bd = builder.Done();
  if (bd.Size == 0) return Fail(Errorf("while creating table: {}: the builder holds no entry", fname));
  // Written with system calls rather than through a new mapping, which
  // would fault in every page first; the file is then mapped as usual.
  int fd;
  do {
    // O_EXCL makes an existing file an error instead of overwriting it. That case returns before
    // the cleanup below, so the unlink can only hit a file this call created.
    fd = ::open(fname.c_str(), O_CREAT | O_RDWR | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return Fail(Errorf("file already exists: {}", fname));
  if (fd < 0) {
    return Fail(wrapf(Errorf("open {}: {}", fname, std::strerror(errno)), "while creating table: {}", fname));
  }
  // One lambda gives all the failures a single exit to the cleanup. Its local mf is gone by the
  // time the file is unlinked.
  auto created = [&]() -> Result<TablePtr> {
    auto mf = mmap::OpenMmapFileUsing(fd, fname, 0, true);
    if (!mf) return Fail(wrapf(mf.error(), "while creating table: {}", fname));
    if (auto r = WriteImage(fd, fname, bd); !r) return Fail(wrapf(r.error(), "while creating table: {}", fname));
    if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Sync, fname, 0); f.err != 0) {
      return Fail(
          wrapf(Errorf("fdatasync {}: {}", fname, std::strerror(f.err)), "while calling msync on {}", fname));
    }
    y::detail::NoteSync(fd, fname);
    if (::fdatasync(fd) != 0) {
      return Fail(wrapf(Errorf("fdatasync {}: {}", fname, std::strerror(errno)), "while calling msync on {}", fname));
    }
    // The file was empty when it was opened above, so the mapping is brought to the full size only
    // now, after the bytes are written and synced. OpenTable reads the trailer through it.
    if (auto r = mf->Remap(static_cast<int64_t>(bd.Size)); !r) {
      return Fail(wrapf(r.error(), "while creating table: {}", fname));
    }
    return OpenTable(std::move(*mf), builder.Opts());
  }();
  // A table that could not be made leaves no file behind.
  if (!created) {
    y::detail::NoteRemove(fname);
    (void)::unlink(fname.c_str());
  }
  return created;
}

// The file name must carry the table id, which keys both caches. Stat and the name are read first,
// because mf is moved into the table further down.
Result<TablePtr> OpenTable(mmap::MmapFile mf, Options opts) {
  // Every failure below drops mf, which unmaps and closes it.
  if (opts.BlockSize == 0 && opts.Compression != options::None) return Fail(Errorf("Block size cannot be zero"));
  auto fi = mf.Stat();
  if (!fi) return Fail(wrap(fi.error(), ""));
  const std::string name = mf.Name();
  auto id = ParseFileID(name);
  if (!id) return Fail(Errorf("Invalid filename: {}", name));
  // The block cache key has 32 bits for the id, so a larger one would collide with another table's
  // blocks. Without a block cache there is no such limit.
  if (opts.BlockCache && *id >= kMaxU32) {
    return Fail(Errorf("table id {} of {} is too large for the block cache", *id, name));
  }
  // The table must belong to a shared pointer before initBiggestAndSmallest runs, since the
  // iterator made there calls shared_from_this.
  TablePtr t(new Table());
  t->mmap_ = std::move(mf);
  t->data_ = t->mmap_.Data();
  t->id_ = *id;
  t->opt_ = std::move(opts);
  t->tableSize_ = static_cast<int64_t>(t->data_.size());
  t->createdAt_ = fi->ModTime;
  if (auto r = t->initBiggestAndSmallest(); !r) {
    // The blocks were read with NOCACHE, but initIndex may already have put the deciphered index
    // into the index cache under this id.
    t->evictBlocks();
    return Fail(wrap(r.error(), "failed to initialize table"));
  }
  if (t->opt_.ChkMode == options::OnTableRead || t->opt_.ChkMode == options::OnTableAndBlockRead) {
    if (auto r = t->VerifyChecksum(); !r) {
      // Cached blocks view the mapping that is about to go.
      t->evictBlocks();
      return Fail(wrap(r.error(), "failed to verify checksum"));
    }
  }
  return t;
}

Result<TablePtr> OpenInMemoryTable(std::vector<uint8_t> data, uint64_t id, Options opts) {
  if (opts.BlockCache && id >= kMaxU32) return Fail(Errorf("table id {} is too large for the block cache", id));
  TablePtr t(new Table());
  t->mem_ = std::move(data);
  // The view is taken from mem_ after the move, and mem_ must not be resized from then on, or
  // data_ would dangle.
  t->data_ = t->mem_;
  t->tableSize_ = static_cast<int64_t>(t->mem_.size());
  t->inMemory_ = true;
  t->id_ = id;
  t->opt_ = std::move(opts);
  if (auto r = t->initBiggestAndSmallest(); !r) {
    t->evictBlocks();
    return Fail(r.error());
  }
  return t;
}

// The smallest key is the first block's base key, straight from the index. The biggest is in no
// index field, so it is read as the first entry of a reverse iterator. The index has to come
// first, because the iterator reads blocks through it.
Result<void> Table::initBiggestAndSmallest() {
  auto first = initIndex();
  if (!first) return Fail(wrap(first.error(), "failed to read index."));
  smallest_ = std::move(*first);

  Iterator it(shared_from_this(), REVERSED | NOCACHE);
  it.Rewind();
  if (!it.Valid()) {
    auto err = it.Err();
    // An iterator that is not valid and reports no error means a table without entries, which
    // counts as corruption here.
    const Error cause = err ? Error(corrupt("the table has no entry")) : err.error();
    (void)it.Close();
    return Fail(wrapf(cause, "failed to initialize biggest for table {}", Filename()));
  }
  // Copied out before Close, since Key returns only a view.
  biggest_.assign(it.Key().begin(), it.Key().end());
  return it.Close();
}

// Describes a trailer that could not be used. The value of pieces says how many fields were read
// before the failure: 0 none, 1 the checksum length, 2 also the checksum, 3 also the index length,
// 4 also the index bytes. For 4, indexStart_ and indexLen must already be known to lie within
// data_.
std::string Table::indexReport(int pieces, uint32_t checksumLen, const std::string& checksum,
                               uint32_t indexLen) const {
  size_t zeros = 0;
  while (zeros < data_.size() && data_[data_.size() - 1 - zeros] == 0) ++zeros;
  std::string r = "\n== Recovering from initIndex crash ==\n";
  r += fmt::format("File Info: [ID: {}, Size: {}, Zeros: {}]\n", id_, tableSize_, zeros);
  r += fmt::format("isEnrypted: {} ", opt_.DataKey != nullptr);
  if (pieces > 0) r += fmt::format("checksumLen: {} ", checksumLen);
  if (pieces > 1) r += fmt::format("checksum: {} ", checksum);
  if (pieces > 2) r += fmt::format("indexLen: {} ", indexLen);
  if (pieces > 3) {
    const auto index = data_.subspan(static_cast<size_t>(indexStart_), indexLen);
    r += fmt::format("index: [{}] ", fmt::join(index, " "));
  }
  return fmt::format("{}\n== Recovered ==\n", r);
}

// Finds the index from the end of the data and returns the first block's base key. With 1000 bytes
// and a checksum of 10, the checksum starts at 986 and the index length at 982; an index of 200
// bytes then starts at 782. Each length is checked against the bytes before it, so no unsigned
// subtraction wraps.
Result<std::vector<uint8_t>> Table::initIndex() {
  const size_t size = data_.size();
  if (size < 4) return Fail(corrupt(indexReport(0, 0, "", 0)));
  const uint32_t checksumLen = y::BytesToU32(data_.subspan(size - 4));
  if (checksumLen > size - 4) return Fail(corrupt(indexReport(1, checksumLen, "", 0)));
  pb::Checksum expected;
  if (auto r = expected.Unmarshal(data_.subspan(size - 4 - checksumLen, checksumLen)); !r) return Fail(r.error());
  const size_t beforeChecksum = size - 4 - checksumLen;
  if (beforeChecksum < 4) return Fail(corrupt(indexReport(2, checksumLen, expected.String(), 0)));
  const uint32_t indexLen = y::BytesToU32(data_.subspan(beforeChecksum - 4));
  if (indexLen > beforeChecksum - 4) {
    return Fail(corrupt(indexReport(3, checksumLen, expected.String(), indexLen)));
  }
  indexStart_ = static_cast<int64_t>(beforeChecksum - 4 - indexLen);
  indexLen_ = indexLen;
  // The checksum covers the index as stored, so for an encrypted table it is checked on the
  // ciphertext, before anything is deciphered.
  if (auto r = y::VerifyChecksum(data_.subspan(static_cast<size_t>(indexStart_), indexLen), expected); !r) {
    return Fail(wrapf(r.error(), "failed to verify checksum for table: {}", Filename()));
  }

  auto ix = readTableIndex();
  if (!ix) return Fail(ix.error());
  if (fb::OffsetsLength(*ix->index) == 0) {
    return Fail(corrupt(fmt::format("the index lists no block{}",
                                    indexReport(4, checksumLen, expected.String(), indexLen))));
  }
  if (!opt_.DataKey) {
    index_ = ix->index;
    plainIndex_ = ix->hold;
    // The base keys, as views of the kept index, for seeks to search
    // without walking the index's structure.
    const auto* offsets = index_->offsets();
    blockKeys_.reserve(offsets->size());
    for (flatbuffers::uoffset_t i = 0; i < offsets->size(); ++i) blockKeys_.push_back(fb::KeyBytes(*offsets->Get(i)));
    // One key shorter than 8 bytes leaves blockNumbers_ empty, and blockAfter then compares whole
    // keys.
    const bool internalKeys =
        std::all_of(blockKeys_.begin(), blockKeys_.end(), [](const auto& k) { return k.size() >= 8; });
    if (internalKeys) {
      const auto first = y::ParseKey(blockKeys_.front()), last = y::ParseKey(blockKeys_.back());
      // Base keys are in order, so what the first and last share, all those between share too. For
      // user keys "user1000", "user1500" and "user2000" that is "user", and the numbers are taken
      // from the bytes after it. The prefix is a view into the kept index, like the keys.
      sharedPrefix_ = first.first(y::SharedPrefixLen(first, last));
      blockNumbers_.reserve(blockKeys_.size());
      for (const auto& k : blockKeys_) blockNumbers_.push_back(y::KeyBytesAt(y::ParseKey(k), sharedPrefix_.size()));
    }
  } else if (opt_.IndexCache) {
    opt_.IndexCache->Set(id_, ix->hold, indexLen_);
  } else {
    // No index cache: the table keeps its deciphered index itself.
    ownedIndex_ = ix->hold;
  }

  const fb::TableIndex& idx = *ix->index;
  // These figures are copied out so that later calls need not fetch the index, which for an
  // encrypted table can mean deciphering it again. The block loops and bounds checks rely on
  // OffsetsLength.
  cheap_.MaxVersion = idx.max_version();
  cheap_.KeyCount = idx.key_count();
  cheap_.UncompressedSize = idx.uncompressed_size();
  cheap_.OnDiskSize = idx.on_disk_size();
  cheap_.BloomFilterLength = static_cast<int>(fb::BloomFilterBytes(idx).size());
  cheap_.OffsetsLength = static_cast<int>(fb::OffsetsLength(idx));
  hasBloomFilter_ = cheap_.BloomFilterLength > 0;

  const auto key = fb::KeyBytes(*idx.offsets()->Get(0));
  return std::vector<uint8_t>(key.begin(), key.end());
}

// The returned index points into hold, so the two must be kept together. The structure is verified
// before any field is read through it.
Result<IndexRef> Table::readTableIndex() {
  const auto stored = data_.subspan(static_cast<size_t>(indexStart_), static_cast<size_t>(indexLen_));
  IndexRef ref;
  if (opt_.DataKey) {
    auto plain = decrypt(stored);
    if (!plain) {
      return Fail(wrapf(plain.error(), "Error while decrypting table index for the table {} in readTableIndex", id_));
    }
    ref.hold = std::make_shared<const std::vector<uint8_t>>(std::move(*plain));
  } else {
    // FlatBuffers reads its scalars aligned; in the file the index starts
    // wherever the blocks end.
    ref.hold = std::make_shared<const std::vector<uint8_t>>(stored.begin(), stored.end());
  }
  const std::span<const uint8_t> bytes = *ref.hold;
  if (!fb::VerifyTableIndex(bytes)) {
    pb::Checksum cs;
    const size_t size = data_.size();
    (void)cs.Unmarshal(data_.subspan(size - 4 - pb::Checksum::kSize));
    return Fail(corrupt(indexReport(4, y::BytesToU32(data_.subspan(size - 4)), cs.String(),
                                    static_cast<uint32_t>(indexLen_))));
  }
  ref.index = fb::GetRootAsTableIndex(bytes);
  return ref;
}

// Returns the position of the first block whose base key is greater than key, or the number of
// blocks if there is none. With base keys b, d and f, a gives 0, d and e give 2, and g gives 3;
// the block before that position is the last one starting at or before key. Base keys are kept
// only for unencrypted tables, so for others the result is 0 whatever the key.
int Table::blockAfter(std::span<const uint8_t> key) const {
  size_t lo = 0, hi = blockKeys_.size();
  if (blockNumbers_.empty() || key.size() < 8) {
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (y::CompareKeys(blockKeys_[mid], key) > 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return static_cast<int>(lo);
  }
  const auto user = y::ParseKey(key);
  // A user key that differs from the shared prefix lies before all the blocks or after all of
  // them, with no search needed.
  if (const int side = y::CompareToSharedPrefix(user, sharedPrefix_); side != 0) {
    return side < 0 ? 0 : static_cast<int>(hi);
  }
  const uint64_t number = y::KeyBytesAt(user, sharedPrefix_.size());
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint64_t at = blockNumbers_[mid];
    // Numbers decide most steps without touching the keys. Equal numbers prove nothing about the
    // bytes further on or the version, so those steps compare the full keys.
    if (at != number ? at > number : y::CompareKeys(blockKeys_[mid], key) > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<int>(lo);
}

// An unencrypted table returns a null hold, as its index lives as long as the table. Otherwise
// hold keeps the bytes alive even if the cache drops them while the caller reads.
Result<IndexRef> Table::fetchIndex() {
  if (!opt_.DataKey) return IndexRef{index_, nullptr};
  if (ownedIndex_) return IndexRef{fb::GetRootAsTableIndex(*ownedIndex_), ownedIndex_};
  if (!opt_.IndexCache) return Fail(Errorf("Index Cache must be set for encrypted workloads"));
  if (auto cached = opt_.IndexCache->Get(id_); cached && *cached && !(*cached)->empty()) {
    return IndexRef{fb::GetRootAsTableIndex(**cached), *cached};
  }
  auto ix = readTableIndex();
  if (!ix) return Fail(ix.error());
  // block checks idx against the count recorded at opening and only then fetches the index. A
  // reread index with another count would make that check worthless.
  if (fb::OffsetsLength(*ix->index) != static_cast<size_t>(cheap_.OffsetsLength)) {
    return Fail(corrupt(fmt::format("index of table {} changed since it was opened", Filename())));
  }
  opt_.IndexCache->Set(id_, ix->hold, indexLen_);
  return ix;
}

// The initialisation vector is the last kIVSize bytes, with the ciphertext before it. Input of
// exactly kIVSize bytes is accepted and holds no ciphertext.
Result<std::vector<uint8_t>> Table::decrypt(std::span<const uint8_t> data) const {
  if (data.size() < y::kIVSize) {
    return Fail(corrupt(fmt::format("while decrypt: {} bytes hold no initialisation vector", data.size())));
  }
  const auto iv = data.subspan(data.size() - y::kIVSize);
  const auto cipher = data.first(data.size() - y::kIVSize);
  auto out = y::XORBlockAllocate(cipher, opt_.DataKey->Data, iv);
  if (!out) return Fail(wrap(out.error(), "while decrypt"));
  return std::move(*out);
}

// Table 5, block 3 gives 5 * 2^32 + 3 = 21474836483. Both asserts keep the id and the index within
// their own halves of the key.
uint64_t Table::blockCacheKey(int idx) const {
  y::AssertTrue(id_ < kMaxU32);
  y::AssertTrue(static_cast<uint32_t>(idx) != kMaxU32);
  return (id_ << 32) | static_cast<uint32_t>(idx);
}

size_t Table::blockLimit(size_t storedLen) const {
  // No block decodes to more than the raw bytes of the whole table, which
  // the checksummed index records; a block of one large entry may be far
  // larger than BlockSize, so BlockSize alone is no bound. Snappy also
  // cannot expand more than 64 bytes per 3 bytes of input.
  size_t limit = cheap_.UncompressedSize;
  // 22 is 64 / 3 rounded up, so 300 stored bytes may decode to at most 6664.
  if (opt_.Compression == options::Snappy) limit = std::min(limit, storedLen * 22 + 64);
  return limit;
}

// For an encrypted block, stored views b.buf itself. Decompression must therefore be finished
// before the new buffer takes its place.
Result<void> Table::decompress(Block& b, std::span<const uint8_t> stored) const {
  auto d = decompressData(opt_.Compression, stored, blockLimit(stored.size()));
  if (!d) return Fail(wrap(d.error(), "failed to decompress"));
  b.buf = std::move(d->buf);  // a deciphered buffer it replaces is released
  b.bufCap = d->cap;
  b.data = {b.buf.get(), d->len};
  b.freeMe = true;
  return {};
}

// Returns the block with one reference for the caller, who must drop it with decrRef. An index
// past the last block is an ordinary error, while a negative one fails the assert.
Result<std::shared_ptr<Block>> Table::block(int idx, bool useCache, bool forSeeks) {
  y::AssertTruef(idx >= 0, "idx={}", idx);
  if (idx >= cheap_.OffsetsLength) return Fail(Errorf("block out of index"));
  BlockCache* cache = opt_.BlockCache.get();
  if (cache != nullptr) {
    // incrRef can refuse a block, and that counts as a miss: the block is then read afresh.
    if (auto b = cache->Get(blockCacheKey(idx)); b && *b && (*b)->incrRef()) return std::move(*b);
  }

  auto ix = fetchIndex();
  if (!ix) return Fail(ix.error());
  const fb::BlockOffset* bo = ix->index->offsets()->Get(static_cast<flatbuffers::uoffset_t>(idx));
  auto blk = std::make_shared<Block>(static_cast<int>(bo->offset()));
  // Drops this function's own reference on every return, so an error frees the half-built block.
  // On success the caller's reference, taken near the end, keeps it alive.
  BlockRelease release{blk.get()};

  // Widened to 64 bits so that the sum cannot wrap: 4294967290 + 10 would be 4 in 32 bits and pass
  // the test below.
  const uint64_t off = bo->offset(), len = bo->len();
  // Blocks lie before the index.
  if (off + len > static_cast<uint64_t>(indexStart_)) {
    return Fail(Error::Wrap(fmt::format("failed to read from file: {} at offset: {}, len: {} err: {}", Filename(), off,
                                        len, ErrEndOfData),
                            {Error(ErrEndOfData), Error(ErrCorruptTable)}));
  }
  std::span<const uint8_t> stored = data_.subspan(off, len);
  blk->storedLen = len;
  blk->data = stored;
  if (opt_.DataKey) {
    if (stored.size() < y::kIVSize) {
      return Fail(corrupt(fmt::format("while decrypt: {} bytes hold no initialisation vector", stored.size())));
    }
    const size_t n = stored.size() - y::kIVSize;
    blk->buf = takeBlockBuffer(n);
    blk->bufCap = n;
    blk->freeMe = true;
    std::span<uint8_t> plain{blk->buf.get(), n};
    if (auto r = y::XORBlock(plain, stored.first(n), opt_.DataKey->Data, stored.subspan(n)); !r) {
      return Fail(wrap(r.error(), "while decrypt"));
    }
    blk->data = plain;
  }
  if (opt_.Compression != options::None) {
    if (auto r = decompress(*blk, blk->data); !r) {
      return Fail(wrapf(r.error(), "failed to decode compressed data in file: {} at offset: {}, len: {}", Filename(),
                        off, len));
    }
  }

  std::span<const uint8_t> data = blk->data;
  auto damaged = [&](std::string_view what) {
    return corrupt(fmt::format("{} in file: {} at offset: {}, len: {}", what, Filename(), off, len));
  };
  // The block is also read from its end: checksum length, checksum, entry count, then the entry
  // offsets, with the entries in front. For 100 bytes and a checksum of 8, the checksum starts at
  // 88 and the count at 84; 5 entries put the offsets at 64. At most 84 / 4 = 21 entries could
  // fit.
  if (data.size() < 4) return Fail(damaged("block shorter than its trailer"));
  const uint32_t chkLen = y::BytesToU32(data.subspan(data.size() - 4));
  if (chkLen > data.size() - 4) {
    return Fail(corrupt("invalid checksum length. Either the data is corrupted or the table options are incorrectly set"));
  }
  blk->chkLen = static_cast<int>(chkLen);
  const size_t checksumAt = data.size() - 4 - chkLen;
  blk->checksum = data.subspan(checksumAt, chkLen);
  if (checksumAt < 4) return Fail(damaged("block without entry count"));
  const size_t countAt = checksumAt - 4;
  const uint32_t n = y::BytesToU32(data.subspan(countAt));
  if (n == 0 || n > countAt / 4) return Fail(damaged(fmt::format("entry count {} does not fit the block", n)));
  blk->entriesIndexStart = static_cast<int>(countAt - 4 * size_t{n});
  blk->entryOffsets = y::U32View(data.subspan(static_cast<size_t>(blk->entriesIndexStart), 4 * size_t{n}));
  // Cut to everything before the checksum. This has to precede verifyCheckSum below, which works
  // on the block's fields.
  blk->data = data.first(checksumAt);

  if (opt_.ChkMode == options::OnBlockRead || opt_.ChkMode == options::OnTableAndBlockRead) {
    if (auto r = blk->verifyCheckSum(); !r) return Fail(r.error());
  }

  y::AssertTrue(blk->incrRef());  // the caller's
  if (useCache && cache != nullptr) {
    // Done before Set, because from then on other readers can get the block from the cache.
    if (forSeeks) blk->buildKeyNumbers();
    // The cache's reference is taken before Set, as the block may leave the cache again at once.
    // If Set turns the block down, the reference is given back here.
    y::AssertTrue(blk->incrRef());  // the cache's
    if (!cache->Set(blockCacheKey(idx), blk, blk->cost())) blk->decrRef();
  }
  return blk;
}

// Reads every block through the cache and stops at the first bad one. References are held until
// the end, so with compression or encryption the decoded blocks of the whole table are in memory
// together.
Result<void> Table::VerifyChecksum() {
  auto ix = fetchIndex();
  if (!ix) return Fail(ix.error());
  std::vector<std::shared_ptr<Block>> held;
  held.reserve(static_cast<size_t>(cheap_.OffsetsLength));
  auto releaseAll = [&] {
    for (auto& b : held) b->decrRef();
  };
  // In these modes block has already verified what it read, so a second pass over the same bytes
  // is spared.
  const bool checkedOnRead = opt_.ChkMode == options::OnBlockRead || opt_.ChkMode == options::OnTableAndBlockRead;
  for (int i = 0; i < cheap_.OffsetsLength; ++i) {
    const uint32_t off = ix->index->offsets()->Get(static_cast<flatbuffers::uoffset_t>(i))->offset();
    auto b = block(i, true);
    if (!b) {
      releaseAll();
      return Fail(wrapf(b.error(), "checksum validation failed for table: {}, block: {}, offset:{}", Filename(), i,
                        off));
    }
    held.push_back(std::move(*b));
    if (!checkedOnRead) {
      if (auto r = held.back()->verifyCheckSum(); !r) {
        releaseAll();
        return Fail(wrapf(r.error(), "checksum validation failed for table: {}, block: {}, offset:{}", Filename(), i,
                          off));
      }
    }
  }
  releaseAll();
  return {};
}

// Also works on a table whose opening failed early: OffsetsLength is then still unset and the loop
// has nothing to delete.
void Table::evictBlocks() {
  if (opt_.BlockCache) {
    for (int i = 0; i < cheap_.OffsetsLength; ++i) opt_.BlockCache->Del(blockCacheKey(i));
  }
  if (opt_.IndexCache && opt_.DataKey) opt_.IndexCache->Del(id_);
}

Result<void> Table::DecrRef() {
  // Only the call that brings the count to 0 goes on to clean up. Acquire-release ordering lets it
  // see what other threads did before they dropped theirs.
  const int32_t r = ref_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  y::AssertTrue(r >= 0);
  if (r > 0) return {};
  evictBlocks();
  if (inMemory_) return {};
  // Cleared after the eviction and before the file is deleted, so the table keeps no view of a
  // mapping that is gone.
  data_ = {};
  return mmap_.Delete();
}

// Closes the file where DecrRef deletes it, and does not look at the reference count. An in-memory
// table has nothing to close.
Result<void> Table::CloseTable(int64_t maxSz) {
  if (inMemory_) return {};
  data_ = {};
  return mmap_.Close(maxSz);
}

std::unique_ptr<Iterator> Table::NewIterator(int opt) { return std::make_unique<Iterator>(shared_from_this(), opt); }

// True means the key is certainly absent; false means only that it may be there. With no filter,
// or an index that cannot be fetched, the answer is false, so the caller looks in the table and no
// key is missed.
bool Table::DoesNotHave(uint32_t hash) {
  if (!hasBloomFilter_) return false;
  // Every filter test is counted, on counters resolved once.
  if (opt_.MetricsEnabled) {
    static const y::MetricSlot tests = y::NumLSMBloomHitsSlot(true, "DoesNotHave_ALL");
    tests.Add(1);
  }
  auto ix = fetchIndex();
  if (!ix) return false;
  const bool mayContain = y::MayContain(fb::BloomFilterBytes(*ix->index), hash);
  if (!mayContain && opt_.MetricsEnabled) {
    static const y::MetricSlot ruledOut = y::NumLSMBloomHitsSlot(true, "DoesNotHave_HIT");
    ruledOut.Add(1);
  }
  return !mayContain;
}

// Samples block base keys at even steps and keeps those that start with prefix. n is a target, not
// a limit: 10 blocks and n = 3 give a step of 3 and blocks 0, 3, 6 and 9. The prefix is tested
// after the sampling, so matching blocks between the steps are not returned. A failed index fetch
// gives an empty list.
std::vector<std::vector<uint8_t>> Table::KeySplits(int n, std::span<const uint8_t> prefix) {
  std::vector<std::vector<uint8_t>> res;
  if (n <= 0) return res;
  auto ix = fetchIndex();
  if (!ix) return res;
  const int oLen = cheap_.OffsetsLength;
  const int step = std::max(1, oLen / n);
  for (int i = 0; i < oLen; i += step) {
    const auto key = fb::KeyBytes(*ix->index->offsets()->Get(static_cast<flatbuffers::uoffset_t>(i)));
    if (key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin())) {
      // Copied, because the index bytes may be released when ix goes out of scope.
      res.emplace_back(key.begin(), key.end());
    }
  }
  return res;
}

// A failed index fetch also gives 0, so 0 does not prove that there is no stale data.
uint32_t Table::StaleDataSize() {
  auto ix = fetchIndex();
  return ix ? ix->index->stale_data_size() : 0;
}

}  // namespace kiv::qebdb::table
