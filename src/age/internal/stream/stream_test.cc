#include "age/internal/stream/stream.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::age::internal::stream {
namespace {

using format::ErrEOF;
using format::SpanReader;
using format::VectorWriter;

const std::vector<uint8_t> kKey(32, 0x42);

std::vector<uint8_t> Plain(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return b;
}

std::vector<uint8_t> Seal(std::span<const uint8_t> pt, size_t step) {
  std::vector<uint8_t> out;
  VectorWriter w(out);
  auto ew = NewEncryptWriter(kKey, w);
  EXPECT_TRUE(ew);
  for (size_t i = 0; i < pt.size(); i += step) {
    auto n = (*ew)->Write(pt.subspan(i, std::min(step, pt.size() - i)));
    EXPECT_TRUE(n);
  }
  EXPECT_TRUE((*ew)->Close());
  return out;
}

// A reader whose bytes cannot be taken in place.
class OpaqueReader final : public format::Reader {
 public:
  explicit OpaqueReader(std::span<const uint8_t> b) : r_(b) {}
  Result<size_t> Read(std::span<uint8_t> p) override { return r_.Read(p); }

 private:
  SpanReader r_;
};

// Reads to the end with reads of `step` bytes, from memory or through a
// copying reader; returns the plaintext and the error that ended it.
std::pair<std::vector<uint8_t>, Error> Open(std::span<const uint8_t> ct, size_t step,
                                            bool copying = false) {
  SpanReader sr(ct);
  OpaqueReader opaque(ct);
  format::Reader& r = copying ? static_cast<format::Reader&>(opaque) : sr;
  auto dr = NewDecryptReader(kKey, r);
  EXPECT_TRUE(dr);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(step);
  for (int zero = 0; zero < 3;) {
    auto n = (*dr)->Read(buf);
    if (!n) return {out, n.error()};
    if (*n == 0) ++zero;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
  return {out, Error::New("reader returned no bytes three times")};
}

TEST(StreamTest, ChunkLayout) {
  struct Case {
    size_t size;
    size_t sealed;
  };
  for (const Case& c : std::vector<Case>{{0, 16},
                                         {1, 17},
                                         {ChunkSize - 1, encChunkSize - 1},
                                         {ChunkSize, encChunkSize},
                                         {ChunkSize + 1, encChunkSize + 17},
                                         {2 * ChunkSize, 2 * encChunkSize},
                                         {3 * ChunkSize + 5, 3 * encChunkSize + 21}}) {
    auto pt = Plain(c.size);
    for (size_t wstep : {size_t{1000}, ChunkSize, ChunkSize + 1, size_t{1} << 20}) {
      auto ct = Seal(pt, wstep);
      ASSERT_EQ(ct.size(), c.sealed) << c.size << " " << wstep;
      for (size_t rstep : {size_t{1}, size_t{4096}, ChunkSize, ChunkSize + 100}) {
        if (rstep == 1 && c.size > 70000) continue;
        for (bool copying : {false, true}) {
          auto [got, err] = Open(ct, rstep, copying);
          EXPECT_TRUE(Is(err, ErrEOF)) << err.message();
          EXPECT_EQ(got, pt) << c.size << " " << wstep << " " << rstep;
        }
      }
    }
  }
}

TEST(StreamTest, EmptyPayloadReadsZeroThenEOF) {
  auto ct = Seal({}, 1);
  SpanReader r(ct);
  auto dr = NewDecryptReader(kKey, r);
  uint8_t buf[10];
  auto n = (*dr)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(Is((*dr)->Read(buf).error(), ErrEOF));
}

TEST(StreamTest, DamagedPayloads) {
  const std::string kAuth =
      "failed to decrypt and authenticate payload chunk, file may be corrupted or tampered with";
  auto pt = Plain(ChunkSize + 100);
  auto ct = Seal(pt, pt.size());
  struct Case {
    std::string name;
    std::vector<uint8_t> ct;
    std::string error;
    size_t plaintext;  // bytes returned before the error
  };
  std::vector<Case> cases;
  // Cut after the first (not last) chunk.
  cases.push_back({"truncated", {ct.begin(), ct.begin() + encChunkSize}, "unexpected EOF", ChunkSize});
  // Cut inside the last chunk.
  cases.push_back({"cut last", {ct.begin(), ct.end() - 1}, kAuth, ChunkSize});
  // A second chunk of just a tag.
  {
    std::vector<uint8_t> c(ct.begin(), ct.begin() + encChunkSize + 16);
    cases.push_back({"empty last",
                     c,
                     "last chunk is empty, try a newer release, and please consider reporting this",
                     ChunkSize});
  }
  // One byte after a full last chunk (after a short one it is part of it).
  {
    auto c = Seal(Plain(2 * ChunkSize), 5000);
    c.push_back(0);
    cases.push_back({"trailing", c, "trailing data after end of encrypted file", 2 * ChunkSize});
  }
  {
    auto c = ct;
    c.push_back(0);
    cases.push_back({"byte after short last", c, kAuth, ChunkSize});
  }
  // A flipped byte in the first chunk.
  {
    auto c = ct;
    c[10] ^= 1;
    cases.push_back({"flipped", c, kAuth, 0});
  }
  // The last chunk dropped and the first one re-marked: not possible without
  // the key, so a file of the first chunk and garbage must fail.
  {
    std::vector<uint8_t> c(ct.begin(), ct.begin() + encChunkSize);
    c.insert(c.end(), 40, 0xEE);
    cases.push_back({"garbage last", c, kAuth, ChunkSize});
  }
  cases.push_back({"no chunk", {}, "unexpected EOF", 0});
  for (const Case& c : cases) {
    for (size_t rstep : {size_t{100}, ChunkSize}) {
      for (bool copying : {false, true}) {
      auto [got, err] = Open(c.ct, rstep, copying);
      EXPECT_EQ(err.message(), c.error) << c.name;
      EXPECT_EQ(got.size(), c.plaintext) << c.name;
      EXPECT_EQ(got, Plain(got.size())) << c.name;
      }
    }
  }
}

TEST(StreamTest, FullLastChunkFollowedByMore) {
  // A full chunk marked last, then another chunk: the reader takes the first
  // as the end and reports the rest as trailing data.
  auto one = Seal(Plain(ChunkSize), ChunkSize);
  auto two = one;
  two.insert(two.end(), one.begin(), one.end());
  auto [got, err] = Open(two, ChunkSize);
  EXPECT_EQ(err.message(), "trailing data after end of encrypted file");
  EXPECT_EQ(got.size(), ChunkSize);
}

TEST(StreamTest, WriterStates) {
  std::vector<uint8_t> out;
  VectorWriter w(out);
  auto ew = NewEncryptWriter(kKey, w);
  ASSERT_TRUE(ew);
  EXPECT_EQ(*(*ew)->Write({}), 0u);
  ASSERT_TRUE((*ew)->Close());
  EXPECT_TRUE(Is((*ew)->Write(Plain(3)).error(), ErrClosed));
  EXPECT_TRUE(Is((*ew)->Close().error(), ErrClosed));

  EXPECT_TRUE(Is(NewEncryptWriter(std::vector<uint8_t>(16), w).error(),
                 crypto::chacha20poly1305::ErrBadKeyLength));
  SpanReader r({});
  EXPECT_FALSE(NewDecryptReader(std::vector<uint8_t>(33), r));

  // A failing destination: the error sticks.
  int calls = 0;
  format::WriterFunc bad([&](std::span<const uint8_t>) -> Result<size_t> {
    ++calls;
    return Fail(Error::New("disk full"));
  });
  auto ew2 = NewEncryptWriter(kKey, bad);
  auto big = Plain(3 * ChunkSize);
  auto n = (*ew2)->Write(big);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "disk full");
  EXPECT_EQ((*ew2)->Close().error().message(), "disk full");
  EXPECT_EQ(calls, 1);
}

// A source that yields one byte per read, then fails.
class TrickleReader final : public format::Reader {
 public:
  TrickleReader(std::span<const uint8_t> b, Error end) : b_(b), end_(std::move(end)) {}
  Result<size_t> Read(std::span<uint8_t> p) override {
    if (p.empty()) return 0;
    if (b_.empty()) return Fail(end_);
    p[0] = b_[0];
    b_ = b_.subspan(1);
    return 1;
  }

 private:
  std::span<const uint8_t> b_;
  Error end_;
};

TEST(StreamTest, SourceErrors) {
  auto pt = Plain(200);
  auto ct = Seal(pt, 200);
  {
    TrickleReader src(ct, ErrEOF);
    auto dr = NewDecryptReader(kKey, src);
    std::vector<uint8_t> buf(300);
    auto n = (*dr)->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 200u);
    EXPECT_TRUE(std::equal(pt.begin(), pt.end(), buf.begin()));
  }
  {
    // The source failing after a full last chunk.
    auto full = Seal(Plain(ChunkSize), ChunkSize);
    TrickleReader src(full, Error::New("reset"));
    auto dr = NewDecryptReader(kKey, src);
    std::vector<uint8_t> buf(ChunkSize);
    EXPECT_TRUE((*dr)->Read(buf));
    EXPECT_EQ((*dr)->Read(buf).error().message(),
              "non-EOF error reading after end of encrypted file: reset");
  }
  {
    // Failing inside a chunk: the error comes back unchanged.
    TrickleReader src(std::span<const uint8_t>(ct.data(), 50), Error::New("reset"));
    auto dr = NewDecryptReader(kKey, src);
    std::vector<uint8_t> buf(300);
    EXPECT_EQ((*dr)->Read(buf).error().message(), "reset");
  }
}

}  // namespace
}  // namespace kiv::age::internal::stream
