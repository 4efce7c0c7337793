/*
 * Turns a stream of bytes into a replication blob in memory, optionally compressed with zstd and
 * encrypted with age, and provides the two steps back. Writes pass through a chain that
 * blobLayers::Open builds: counter, compressor, encryption, buffer. The compressor must be closed
 * before the encryption, because closing it still sends bytes down the chain. Reading goes the
 * other way, ageDecrypt first and then DecodeAll. Encoders and buffers are reused through small
 * pools that InitReplication creates, so it has to run before a compressing chain is opened.
 */
#include "database/qebdb/blob.h"

#include <zstd.h>

#include <algorithm>

#include "age/internal/format/io.h"
#include "errors/panic.h"

namespace kiv::database::qebdb {

// Null until InitReplication has run.
encoderPool* zstdWriterPool = nullptr;
bufferPool* backupBufPool = nullptr;
const blobDecoder* zstdDecoder = nullptr;

namespace {

// Pools keep at most this many idle members; more would only pin memory.
constexpr size_t kMaxIdle = 8;

Error zstdError(size_t code) { return Errorf("zstd: {}", ZSTD_getErrorName(code)); }

// The age library's writer over one of ours.
class toAgeWriter final : public age::Writer {
 public:
  explicit toAgeWriter(database::Writer& w) : w_(w) {}
  Result<size_t> Write(std::span<const uint8_t> p) override {
    if (auto r = w_.Write(p); !r) return Fail(r.error());
    // A database::Writer takes all of `p` or fails, so success means the full count.
    return p.size();
  }

 private:
  database::Writer& w_;
};

// Ours over the age library's.
class fromAgeWriter final : public database::Writer {
 public:
  explicit fromAgeWriter(age::Writer& w) : w_(w) {}
  Result<void> Write(std::span<const uint8_t> p) override {
    auto n = w_.Write(p);
    if (!n) return Fail(n.error());
    return {};
  }

 private:
  age::Writer& w_;
};

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

// Counts only after the layer below has accepted the bytes; a failed write leaves the total as it
// was.
Result<void> countWriter::Write(std::span<const uint8_t> p) {
  auto r = w_.Write(p);
  // The writers here take all of p or fail.
  if (r) n_ += static_cast<int64_t>(p.size());
  return r;
}

zstdEncoder::zstdEncoder() : c_(ZSTD_createCCtx()), out_(ZSTD_CStreamOutSize()) {
  if (c_ == nullptr) Panic("zstd: cannot create a compression context");
  ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, zstdLevel);
  ZSTD_CCtx_setParameter(c_, ZSTD_c_windowLog, zstdWindowLog);
  // Adds a checksum of the content to each frame, so the decoder notices damaged data.
  ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 1);
}

zstdEncoder::~zstdEncoder() { ZSTD_freeCCtx(c_); }

void zstdEncoder::Reset(database::Writer& dst) {
  // Drops any unfinished frame but keeps the parameters set in the constructor, so a pooled
  // encoder needs no new set-up.
  ZSTD_CCtx_reset(c_, ZSTD_reset_session_only);
  dst_ = &dst;
}

// Runs the compressor until this step is complete, passing on each piece of output as it appears.
// While continuing, it is complete once the input is consumed, though zstd may still hold data
// back; when ending, only once zstd reports that nothing is left to flush.
Result<void> zstdEncoder::drive(std::span<const uint8_t> in, int mode) {
  if (dst_ == nullptr) return Fail(Error::New("zstd: encoder has no destination"));
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  for (;;) {
    ZSTD_outBuffer ob{out_.data(), out_.size(), 0};
    const size_t left = ZSTD_compressStream2(c_, &ob, &ib, static_cast<ZSTD_EndDirective>(mode));
    if (ZSTD_isError(left)) return Fail(zstdError(left));
    // The compressor often just buffers its input, and then there is nothing to pass on.
    if (ob.pos > 0) {
      if (auto r = dst_->Write(std::span<const uint8_t>(out_.data(), ob.pos)); !r) return r;
    }
    const bool done = mode == ZSTD_e_end ? left == 0 : ib.pos == ib.size;
    if (done) return {};
  }
}

Result<void> zstdEncoder::Write(std::span<const uint8_t> p) {
  if (p.empty()) return {};
  return drive(p, ZSTD_e_continue);
}

Result<void> zstdEncoder::Close() {
  // Ending without any earlier input still writes a valid, empty frame.
  auto r = drive({}, ZSTD_e_end);
  // Cleared even on failure, so a later write of data fails in drive until Reset names a new
  // destination, instead of following a pointer to a writer that may be gone.
  dst_ = nullptr;
  return r;
}

std::unique_ptr<zstdEncoder> encoderPool::Get() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!free_.empty()) {
      auto e = std::move(free_.back());
      free_.pop_back();
      return e;
    }
  }
  // Made outside the lock, so other users of the pool need not wait for it.
  return std::make_unique<zstdEncoder>();
}

void encoderPool::Put(std::unique_ptr<zstdEncoder> e) {
  if (!e) return;
  std::lock_guard<std::mutex> l(mu_);
  // When the pool is full, the encoder is destroyed on return.
  if (free_.size() < kMaxIdle) free_.push_back(std::move(e));
}

std::vector<uint8_t> bufferPool::Get() {
  std::lock_guard<std::mutex> l(mu_);
  if (free_.empty()) return {};
  auto b = std::move(free_.back());
  free_.pop_back();
  // Empties the buffer but keeps its capacity, which is the point of pooling it.
  b.clear();
  return b;
}

void bufferPool::Put(std::vector<uint8_t> b) {
  // An oversized buffer is freed instead of pinning its memory, and one without capacity would
  // save nobody an allocation.
  if (b.capacity() > maxPooledBuf || b.capacity() == 0) return;
  std::lock_guard<std::mutex> l(mu_);
  if (free_.size() < kMaxIdle) free_.push_back(std::move(b));
}

// Each call makes its own context, so concurrent calls on the one shared decoder do not disturb
// each other.
Result<std::vector<uint8_t>> blobDecoder::DecodeAll(std::span<const uint8_t> src,
                                                    size_t limit) const {
  if (src.empty()) return Fail(Error::New("zstd: empty input"));
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  if (!d) return Fail(Error::New("zstd: cannot create a decompression context"));
  // The frames' own size fields are not trusted: the output grows as it
  // decodes, from a guess bounded by the input.
  std::vector<uint8_t> out;
  // Three times the input, but at least 64 KiB and at most 64 MiB or `limit`: an input of 10 KiB
  // reserves 64 KiB, not 30, and one of 100 MiB reserves 64 MiB, not 300.
  out.reserve(std::min({limit, std::max<size_t>(src.size() * 3, 1 << 16), size_t{64} << 20}));
  ZSTD_inBuffer ib{src.data(), src.size(), 0};
  size_t pending = 0;  // non-zero while a frame is unfinished
  std::vector<uint8_t> chunk(ZSTD_DStreamOutSize());
  for (;;) {
    ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
    pending = ZSTD_decompressStream(d.get(), &ob, &ib);
    if (ZSTD_isError(pending)) return Fail(zstdError(pending));
    // Compares with the room left, so no sum can overflow and the output never grows past `limit`.
    // With a limit of 100 and 90 bytes decoded, a chunk of 10 passes and one of 11 fails.
    if (ob.pos > limit - std::min(limit, out.size())) {
      return Fail(Errorf("zstd: decoded size exceeds {} bytes", limit));
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(ob.pos));
    // A full output may leave more in the decoder; otherwise the input decides.
    if (ib.pos == ib.size && ob.pos < ob.size) break;
  }
  if (pending != 0) return Fail(Error::New("zstd: truncated frame"));
  return out;
}

void InitReplication() {
  static bool done = false;
  // Keeps a repeated call from replacing pools already in use. The flag is a plain bool, so calls
  // must not overlap.
  if (done) return;
  done = true;
  zstdWriterPool = new encoderPool();
  backupBufPool = new bufferPool();
  zstdDecoder = new blobDecoder();
}

// Builds the chain from the buffer upwards, with `next` as the topmost layer so far. A null
// `recipient` leaves out encryption, and `compress` false leaves out zstd. Compression sits above
// encryption because encrypted bytes no longer compress.
Result<std::unique_ptr<blobLayers>> blobLayers::Open(std::vector<uint8_t>& buf,
                                                     std::shared_ptr<age::Recipient> recipient,
                                                     bool compress, size_t limit) {
  std::unique_ptr<blobLayers> l(new blobLayers());
  l->sink_ = std::make_unique<bufferWriter>(buf, limit);
  database::Writer* next = l->sink_.get();
  if (recipient) {
    l->ageSink_ = std::make_unique<toAgeWriter>(*l->sink_);
    std::shared_ptr<age::Recipient> rs[] = {std::move(recipient)};
    auto enc = age::Encrypt(*l->ageSink_, rs);
    if (!enc) return Fail(Errorf("encrypt: {}", enc.error()));
    l->enc_ = std::move(*enc);
    l->encAsWriter_ = std::make_unique<fromAgeWriter>(*l->enc_);
    next = l->encAsWriter_.get();
  }
  if (compress) {
    l->zstd_ = zstdWriterPool->Get();
    // A new encoder has no destination and one returned unclosed still has its old one, so this
    // must come before the first write.
    l->zstd_->Reset(*next);
    next = l->zstd_.get();
  }
  // On top of the chain, so it counts the bytes as the caller writes them, before compression and
  // encryption.
  l->counter_ = std::make_unique<countWriter>(*next);
  return l;
}

blobLayers::~blobLayers() {
  // Reached with an encoder only when closeCompressor did not run, as after a failed write; the
  // next Reset discards its unfinished frame.
  if (zstd_) zstdWriterPool->Put(std::move(zstd_));
}

// Must run before closeEncryption, since ending the frame writes through the encryption layer. The
// encoder goes back to the pool even when closing fails, and a second call does nothing.
Result<void> blobLayers::closeCompressor() {
  if (!zstd_) return {};
  auto r = zstd_->Close();
  zstdWriterPool->Put(std::move(zstd_));
  return r;
}

Result<void> blobLayers::closeEncryption() {
  if (!enc_) return {};
  auto r = enc_->Close();
  // The adapter above still refers to this writer, so nothing may be written to the chain from
  // here on.
  enc_.reset();
  return r;
}

// Decrypts the whole blob in memory with a single identity. Only the end-of-file error counts as
// success; after any other error the plaintext gathered so far is dropped, so a damaged or cut
// blob never yields partial data.
Result<std::vector<uint8_t>> ageDecrypt(std::span<const uint8_t> blob,
                                        std::shared_ptr<age::Identity> identity) {
  age::internal::format::SpanReader src(blob);
  std::shared_ptr<age::Identity> ids[] = {std::move(identity)};
  auto r = age::Decrypt(src, ids);
  if (!r) return Fail(r.error());
  std::vector<uint8_t> out;
  // The plaintext is never longer than the file.
  out.reserve(blob.size());
  std::vector<uint8_t> chunk(64 << 10);
  for (;;) {
    auto n = (*r)->Read(chunk);
    if (!n) {
      if (Is(n.error(), age::ErrEOF)) return out;
      return Fail(n.error());
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*n));
  }
}

}  // namespace kiv::database::qebdb
