/*
 * Encodes and decodes table blocks with Snappy or zstd. Compression writes into the caller's
 * arena, sized by the codec's worst case, so output cannot overrun it. Decompression fills a block
 * buffer and holds every allocation to the caller's limit, whatever length the input announces.
 * The zstd decoder keeps one context per thread and falls back to streaming when the first frame's
 * declared size is missing or too small.
 */
#include "qebdb/table/compress.h"

#include <snappy.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "qebdb/y/fail.h"
#include "qebdb/y/zstd.h"

namespace kiv::qebdb::table {

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// The context belongs to the calling thread and is freed when that thread ends, so the pointer
// must not be passed to another thread.
ZSTD_DCtx* ThreadDCtx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  y::AssertTruef(d != nullptr, "zstd: cannot create a decompression context");
  return d.get();
}

// len stays 0 here; a decoder sets it only once decoding has succeeded.
Decoded Allocate(size_t n) {
  Decoded d;
  d.buf = takeBlockBuffer(n);
  d.cap = n;
  return d;
}

Error TooLarge(size_t announced, size_t limit) {
  return Errorf("decoded length {} exceeds the table's limit of {} bytes", announced, limit);
}

Result<Decoded> decodeSnappy(std::span<const uint8_t> data, size_t limit) {
  size_t n = 0;
  const char* in = reinterpret_cast<const char*>(data.data());
  if (!snappy::GetUncompressedLength(in, data.size(), &n)) return Fail(Errorf("snappy: corrupt input"));
  if (n > limit) return Fail(TooLarge(n, limit));
  Decoded d = Allocate(n);
  if (!snappy::RawUncompress(in, data.size(), reinterpret_cast<char*>(d.buf.get()))) {
    return Fail(Errorf("snappy: corrupt input"));
  }
  d.len = n;
  return d;
}

Error ZstdError(size_t code) { return Errorf("zstd: {}", ZSTD_getErrorName(code)); }

Result<Decoded> decodeZstd(std::span<const uint8_t> data, size_t limit) {
  ZSTD_DCtx* ctx = ThreadDCtx();
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return Fail(Errorf("zstd: not a zstd frame"));
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // Compared before the cast to size_t, so a huge declared size cannot be cut down to one that
    // passes.
    if (declared > limit) return Fail(TooLarge(static_cast<size_t>(declared), limit));
    Decoded d = Allocate(static_cast<size_t>(declared));
    const size_t n = ZSTD_decompressDCtx(ctx, d.buf.get(), d.cap, data.data(), data.size());
    if (!ZSTD_isError(n)) {
      d.len = n;
      return d;
    }
    // More frames than the first: decode as a stream below.
    if (ZSTD_getErrorCode(n) != ZSTD_error_dstSize_tooSmall) return Fail(ZstdError(n));
  }
  // No declared size: grow the output as it decodes, never beyond limit.
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  // Starts at four times the input, at least 4096, at most limit: 500 bytes give 4096, 10000 give
  // 40000.
  size_t cap = std::min(limit, std::max<size_t>(data.size() * 4, 4096));
  Decoded d = Allocate(cap);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer out{d.buf.get(), d.cap, 0};
  for (;;) {
    const size_t r = ZSTD_decompressStream(ctx, &out, &in);
    if (ZSTD_isError(r)) return Fail(ZstdError(r));
    // Zero means a frame is complete and flushed; input still left over is a further frame, so the
    // loop goes on.
    if (r == 0 && in.pos == in.size) break;
    // With output space left, the decoder can only be waiting for input.
    if (out.pos < out.size) {
      if (in.pos == in.size) return Fail(Errorf("zstd: truncated frame"));
      continue;
    }
    // The true length is unknown here, so limit + 1 stands for "more than limit".
    if (d.cap >= limit) return Fail(TooLarge(limit + 1, limit));
    const size_t grown = std::min(limit, d.cap * 2);
    Decoded bigger = Allocate(grown);
    // out.pos is kept, so decoding resumes right behind the copied bytes.
    std::copy_n(d.buf.get(), out.pos, bigger.buf.get());
    d = std::move(bigger);
    out.dst = d.buf.get();
    out.size = d.cap;
  }
  d.len = out.pos;
  return d;
}

}  // namespace

// These bounds must match the sizes compressData allocates.
size_t maxEncodedLen(options::CompressionType c, size_t n) {
  switch (c) {
    case options::Snappy:
      return snappy::MaxCompressedLength(n);
    case options::ZSTD:
      return y::ZSTDCompressBound(n);
    default:
      return n;
  }
}

Result<std::span<uint8_t>> compressData(options::CompressionType c, std::span<uint8_t> data, int zstdLevel,
                                        alloc::Allocator& arena) {
  switch (c) {
    case options::None:
      return data;
    case options::Snappy: {
      std::span<uint8_t> dst = arena.Allocate(snappy::MaxCompressedLength(data.size()));
      size_t n = 0;
      snappy::RawCompress(reinterpret_cast<const char*>(data.data()), data.size(), reinterpret_cast<char*>(dst.data()),
                          &n);
      return dst.first(n);
    }
    case options::ZSTD: {
      std::span<uint8_t> dst = arena.Allocate(y::ZSTDCompressBound(data.size()));
      return dst.first(y::ZSTDCompressTo(dst, data, zstdLevel));
    }
  }
  return Fail(errUnsupportedCompression);
}

// None is refused here, unlike in compressData: callers must not pass uncompressed blocks.
Result<Decoded> decompressData(options::CompressionType c, std::span<const uint8_t> data, size_t limit) {
  switch (c) {
    case options::Snappy:
      return decodeSnappy(data, limit);
    case options::ZSTD:
      return decodeZstd(data, limit);
    default:
      return Fail(errUnsupportedCompression);
  }
}

}  // namespace kiv::qebdb::table
