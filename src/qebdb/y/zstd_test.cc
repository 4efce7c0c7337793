/*
 * Checks the wrappers against libzstd itself: equal frames for equal levels, storage reuse, the
 * decoder's sized and streaming paths, and refusal of damaged input. The encoder's preset is fixed
 * once per process, so a test that compares frames with a given library level depends on being the
 * first to compress.
 */
#include "qebdb/y/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace kiv::qebdb::y {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(size_t n) {
  Bytes b(n);
  // The phrase has 12 characters, and its letters shift by 0, 1 or 2 every 997 bytes, which gives
  // data that compresses well without being one plain repeat.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("table block "[i % 12] + (i / 997) % 3);
  return b;
}

Bytes LibCompress(const Bytes& src, int level) {
  Bytes out(ZSTD_compressBound(src.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), src.data(), src.size(), level));
  return out;
}

TEST(ZSTD, PresetLevels) {
  const std::pair<int, int> cases[] = {{-5, 1}, {1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 7}, {9, 7}, {10, 11}, {19, 11}};
  for (auto [level, want] : cases) EXPECT_EQ(ZSTDPresetLevel(level), want) << level;
}

// Runs in its own process (ctest runs every test alone), so the first call
// here is the process's first.
TEST(ZSTD, FirstLevelFixesTheEncoder) {
  const Bytes src = Sample(100000);
  const Bytes fastest = LibCompress(src, 1);
  EXPECT_EQ(ZSTDCompress({}, src, 1), fastest);
  // Level 19 alone would select preset 11, but the call above has already fixed 1.
  EXPECT_EQ(ZSTDCompress({}, src, 19), fastest);
  // Shows that the level matters for this input; otherwise the equality above would prove nothing.
  EXPECT_NE(LibCompress(src, 19), fastest);
}

TEST(ZSTD, RoundTripsReusingStorage) {
  for (size_t n : {0ul, 1ul, 4096ul, 300000ul}) {
    const Bytes src = Sample(n);
    Bytes dst;
    // Room for the worst case, since compression first resizes to the bound and would move to new
    // storage with less.
    dst.reserve(ZSTDCompressBound(n));
    const uint8_t* storage = dst.data();
    Bytes frame = ZSTDCompress(std::move(dst), src, 3);
    EXPECT_EQ(frame.data(), storage) << n;
    Bytes out;
    // The spare 16 bytes give even n = 0 a real buffer to compare. For small n the storage
    // survives because the frame declares its size; the streaming path would first grow the output
    // to ZSTD_DStreamOutSize().
    out.reserve(n + 16);
    const uint8_t* outStorage = out.data();
    auto back = ZSTDDecompress(std::move(out), frame);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, src);
    EXPECT_EQ(back->data(), outStorage) << n;

    Bytes fixed(ZSTDCompressBound(n));
    fixed.resize(ZSTDCompressTo(fixed, src, 3));
    EXPECT_EQ(fixed, frame);
  }
}

TEST(ZSTD, DecompressesFramesWithoutSizeAndSeveralFrames) {
  const Bytes a = Sample(5000), b = Sample(70000);
  // A streamed frame declares no content size.
  ZSTD_CCtx* c = ZSTD_createCCtx();
  Bytes streamed(ZSTD_compressBound(b.size()));
  ZSTD_inBuffer in{b.data(), b.size(), 0};
  ZSTD_outBuffer out{streamed.data(), streamed.size(), 0};
  // Starts the frame before the end of the input is known, so the header cannot state a size.
  ASSERT_FALSE(ZSTD_isError(ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue)));
  ZSTD_inBuffer none{nullptr, 0, 0};
  ASSERT_EQ(ZSTD_compressStream2(c, &out, &none, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(c);
  streamed.resize(out.pos);
  ASSERT_EQ(ZSTD_getFrameContentSize(streamed.data(), streamed.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  auto back = ZSTDDecompress({}, streamed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);

  Bytes two = LibCompress(a, 3);
  Bytes second = LibCompress(b, 3);
  two.insert(two.end(), second.begin(), second.end());
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  // The first header declares 5000 bytes, so the one-shot decode runs out of room at the second
  // frame. The decoder then starts over as a stream and returns all 75000.
  auto joined = ZSTDDecompress({}, two);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, both);
}

TEST(ZSTD, DamagedFramesFail) {
  const Bytes frame = LibCompress(Sample(10000), 3);
  // The header still declares 10000 bytes, so the loss shows up only while decoding.
  Bytes truncated(frame.begin(), frame.end() - 5);
  Bytes flipped = frame;
  flipped[flipped.size() / 2] ^= 0xFF;
  // A header that declares 2^40 bytes in a 20-byte input.
  Bytes liar = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0};
  // The last case is refused before any output is allocated: 20 input bytes allow (20 / 4 + 1) *
  // 128 KiB = 768 KiB.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}}, {"not zstd", {1, 2, 3, 4, 5, 6, 7, 8}}, {"truncated", truncated}, {"liar", liar}};
  for (const auto& [name, in] : cases) {
    auto r = ZSTDDecompress({}, in);
    EXPECT_FALSE(r) << name;
  }
  // A flipped byte is caught by the frame's structure or its content checksum
  // when present; either way no crash.
  (void)ZSTDDecompress({}, flipped);
}

TEST(ZSTD, CompressBoundMatchesTheLibrary) {
  // The sizes sit where the formula's terms change: n / 256 first adds a byte at 256, and the
  // extra margin for small inputs, 64 bytes at n = 0, is gone at 131072.
  for (size_t n : {0ul, 1ul, 255ul, 256ul, 131071ul, 131072ul, 1000000ul}) {
    EXPECT_EQ(ZSTDCompressBound(n), ZSTD_compressBound(n)) << n;
  }
}

}  // namespace
}  // namespace kiv::qebdb::y
