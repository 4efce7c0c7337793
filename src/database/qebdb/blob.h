// The layers of a replication object. Written outermost last: payload →
// byte counter → zstd frame (when compressing) → age encryption (when a
// recipient is set) → one memory buffer, put as one object. Read back by
// the key's suffixes: ".age" decrypts, then ".zst" decompresses.
//
// The encoder pool, the decoder and the upload-buffer pool are shared by
// every replicator of the process; InitReplication makes them at start-up.
#ifndef KIV_DATABASE_QEBDB_BLOB_H_
#define KIV_DATABASE_QEBDB_BLOB_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "age/age.h"
#include "database/io.h"
#include "errors/error.h"

struct ZSTD_CCtx_s;

namespace kiv::database::qebdb {

// Upload buffers that grew beyond this are dropped instead of pooled.
inline constexpr size_t maxPooledBuf = size_t{64} << 20;
// zstd level 3 (the compressor's default speed) with an 8 MiB window.
inline constexpr int zstdLevel = 3;
inline constexpr int zstdWindowLog = 23;
// A download never decodes to more than this.
inline constexpr size_t maxDecodedBlob = size_t{16} << 30;

// An object that would be larger than a restore downloads.
inline constexpr Sentinel errObjectTooLarge{"object larger than a restore reads"};

// Appends to a byte vector it does not own; past `limit` bytes in all, a
// write fails with errObjectTooLarge and appends nothing.
class bufferWriter final : public database::Writer {
 public:
  explicit bufferWriter(std::vector<uint8_t>& b, size_t limit = std::numeric_limits<size_t>::max()) : b_(b), limit_(limit) {}
  Result<void> Write(std::span<const uint8_t> p) override {
    if (p.size() > limit_ - std::min(limit_, b_.size())) {
      return Fail(Errorf("{}: more than {} bytes", errObjectTooLarge, limit_));
    }
    b_.insert(b_.end(), p.begin(), p.end());
    return {};
  }

 private:
  std::vector<uint8_t>& b_;
  const size_t limit_;
};

// Reads a byte span it does not own.
class spanReader final : public database::Reader {
 public:
  explicit spanReader(std::span<const uint8_t> b) : b_(b) {}
  Result<size_t> Read(std::span<uint8_t> p) override {
    const size_t n = std::min(p.size(), b_.size());
    std::copy_n(b_.begin(), n, p.begin());
    b_ = b_.subspan(n);
    return n;
  }

 private:
  std::span<const uint8_t> b_;
};

// Forwards to `w` and counts the bytes that `w` took: a write that fails
// adds nothing (our writers take all of a write or fail).
class countWriter final : public database::Writer {
 public:
  explicit countWriter(database::Writer& w) : w_(w) {}
  Result<void> Write(std::span<const uint8_t> p) override;
  int64_t n() const { return n_; }

 private:
  database::Writer& w_;
  int64_t n_ = 0;
};

// A streaming zstd encoder writing one frame per Reset.
class zstdEncoder final : public database::Writer {
 public:
  zstdEncoder();
  ~zstdEncoder() override;
  zstdEncoder(const zstdEncoder&) = delete;
  zstdEncoder& operator=(const zstdEncoder&) = delete;

  // Starts a new frame into `dst`, dropping any unfinished one.
  void Reset(database::Writer& dst);
  Result<void> Write(std::span<const uint8_t> p) override;
  // Ends the frame and writes what is left of it.
  Result<void> Close();

 private:
  Result<void> drive(std::span<const uint8_t> in, int mode);

  ::ZSTD_CCtx_s* c_;
  database::Writer* dst_ = nullptr;
  std::vector<uint8_t> out_;
};

class encoderPool {
 public:
  std::unique_ptr<zstdEncoder> Get();
  void Put(std::unique_ptr<zstdEncoder> e);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<zstdEncoder>> free_;
};

class bufferPool {
 public:
  // An empty buffer, possibly with capacity from an earlier upload.
  std::vector<uint8_t> Get();
  // Keeps `b` for reuse when its capacity is at most maxPooledBuf.
  void Put(std::vector<uint8_t> b);

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> free_;
};

// Decodes whole blobs of one or more zstd frames; safe for concurrent use.
class blobDecoder {
 public:
  // Fails on anything but complete frames, and past `limit` decoded bytes.
  Result<std::vector<uint8_t>> DecodeAll(std::span<const uint8_t> src,
                                         size_t limit = maxDecodedBlob) const;
};

extern encoderPool* zstdWriterPool;
extern bufferPool* backupBufPool;
extern const blobDecoder* zstdDecoder;

// Makes the shared decoder and pools; start-up only.
void InitReplication();

// The write side of one object: the layers over `buf`, which never grows
// past `limit` bytes (errObjectTooLarge).
class blobLayers {
 public:
  // Fails with "encrypt: %w" when the encryption cannot start.
  static Result<std::unique_ptr<blobLayers>> Open(std::vector<uint8_t>& buf,
                                                  std::shared_ptr<age::Recipient> recipient,
                                                  bool compress,
                                                  size_t limit = std::numeric_limits<size_t>::max());
  ~blobLayers();

  // Where the payload goes.
  database::Writer& top() { return *counter_; }
  int64_t payloadBytes() const { return counter_->n(); }
  // Flushes the zstd frame and hands the encoder back to its pool.
  Result<void> closeCompressor();
  // Finishes the age stream.
  Result<void> closeEncryption();

 private:
  blobLayers() = default;

  std::unique_ptr<bufferWriter> sink_;
  std::unique_ptr<age::Writer> ageSink_;
  std::unique_ptr<age::internal::stream::EncryptWriter> enc_;
  std::unique_ptr<database::Writer> encAsWriter_;
  std::unique_ptr<zstdEncoder> zstd_;
  std::unique_ptr<countWriter> counter_;
};

// The plaintext of an age file, read to its end.
Result<std::vector<uint8_t>> ageDecrypt(std::span<const uint8_t> blob,
                                        std::shared_ptr<age::Identity> identity);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_BLOB_H_
