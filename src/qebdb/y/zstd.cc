#include "qebdb/y/zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

namespace {

// The encoder's preset, fixed by the first compression in the process.
int EncoderLevel(int level) {
  static std::once_flag once;
  static int fixed = 0;
  std::call_once(once, [&] { fixed = ZSTDPresetLevel(level); });
  return fixed;
}

// Contexts are not shareable between tasks: each task keeps its own, all
// with the one process-wide preset.
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

ZSTD_CCtx* ThreadCCtx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> c(ZSTD_createCCtx());
  AssertTruef(c != nullptr, "zstd: cannot create a compression context");
  return c.get();
}

ZSTD_DCtx* ThreadDCtx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  AssertTruef(d != nullptr, "zstd: cannot create a decompression context");
  return d.get();
}

// A declared content size is trusted for one allocation only up to this;
// larger frames grow their output as they decode.
constexpr unsigned long long kMaxPresize = 64ull << 20;
// No zstd block takes fewer than 4 bytes or decodes to more than 128 KiB.
constexpr unsigned long long kMaxBlock = 128ull << 10;

Error DecodeError(size_t code) { return Errorf("zstd: {}", ZSTD_getErrorName(code)); }

}  // namespace

int ZSTDPresetLevel(int level) {
  if (level <= 2) return 1;
  if (level <= 5) return 3;
  if (level <= 9) return 7;
  return 11;
}

size_t ZSTDCompressTo(std::span<uint8_t> dst, std::span<const uint8_t> src, int level) {
  AssertTrue(dst.size() >= ZSTDCompressBound(src.size()));
  const size_t n = ZSTD_compressCCtx(ThreadCCtx(), dst.data(), dst.size(), src.data(), src.size(), EncoderLevel(level));
  AssertTruef(!ZSTD_isError(n), "zstd: {}", ZSTD_getErrorName(n));
  return n;
}

std::vector<uint8_t> ZSTDCompress(std::vector<uint8_t> dst, std::span<const uint8_t> src, int level) {
  // Within its capacity a vector keeps its storage.
  dst.resize(ZSTDCompressBound(src.size()));
  dst.resize(ZSTDCompressTo(dst, src, level));
  return dst;
}

Result<std::vector<uint8_t>> ZSTDDecompress(std::vector<uint8_t> dst, std::span<const uint8_t> src) {
  ZSTD_DCtx* d = ThreadDCtx();
  // The first frame's declared size; further frames are rare.
  const unsigned long long declared = ZSTD_getFrameContentSize(src.data(), src.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return Fail(Error::New("zstd: not a zstd frame"));
  const bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN;
  if (known && declared > (src.size() / 4 + 1) * kMaxBlock) {
    return Fail(Error::New("zstd: declared content size exceeds what the frame can hold"));
  }
  if (known && declared <= kMaxPresize) {
    dst.resize(static_cast<size_t>(declared));
    const size_t n = ZSTD_decompressDCtx(d, dst.data(), dst.size(), src.data(), src.size());
    if (!ZSTD_isError(n)) {
      dst.resize(n);
      return dst;
    }
    // More frames follow the first: decode as a stream.
    if (ZSTD_getErrorCode(n) != ZSTD_error_dstSize_tooSmall) return Fail(DecodeError(n));
  }
  // Unknown or large: decode as a stream, growing with the output.
  ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
  dst.resize(std::max<size_t>(std::min<size_t>(src.size() * 4, kMaxPresize), ZSTD_DStreamOutSize()));
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  ZSTD_outBuffer out{dst.data(), dst.size(), 0};
  for (;;) {
    const size_t r = ZSTD_decompressStream(d, &out, &in);
    if (ZSTD_isError(r)) return Fail(DecodeError(r));
    if (r == 0 && in.pos == in.size) break;
    if (in.pos == in.size && out.pos < out.size) return Fail(Error::New("zstd: truncated frame"));
    if (out.pos == out.size) {
      dst.resize(dst.size() * 2);
      out.dst = dst.data();
      out.size = dst.size();
    }
  }
  dst.resize(out.pos);
  return dst;
}

}  // namespace kiv::qebdb::y
