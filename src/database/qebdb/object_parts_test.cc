#include "database/qebdb/object_parts.h"

#include <gtest/gtest.h>

#include <random>

#include "age/x25519.h"
#include "qebdb/pb/wire.h"

namespace kiv::database::qebdb {
namespace {

// A backup stream of `n` records with bodies of `size` random bytes each.
std::vector<uint8_t> Stream(int n, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    uint8_t len[8];
    ::kiv::qebdb::pb::wire::PutU64(len, size + static_cast<size_t>(i % 3));
    out.insert(out.end(), len, len + 8);
    for (size_t j = 0; j < size + static_cast<size_t>(i % 3); ++j) out.push_back(static_cast<uint8_t>(rng()));
  }
  return out;
}

// The records of a stream, split at their framing.
std::vector<std::vector<uint8_t>> Records(std::span<const uint8_t> s) {
  std::vector<std::vector<uint8_t>> out;
  while (!s.empty()) {
    EXPECT_GE(s.size(), 8u);
    const uint64_t n = ::kiv::qebdb::pb::wire::GetU64(s.data());
    EXPECT_GE(s.size(), 8 + n);
    out.emplace_back(s.begin(), s.begin() + static_cast<ptrdiff_t>(8 + n));
    s = s.subspan(static_cast<size_t>(8 + n));
  }
  return out;
}

std::vector<uint8_t> Plain(const std::vector<uint8_t>& object, const std::shared_ptr<age::Identity>& id,
                           bool compress) {
  std::vector<uint8_t> b = object;
  if (id) b = *ageDecrypt(b, id);
  if (compress) b = *zstdDecoder->DecodeAll(b);
  return b;
}

// Written in uneven pieces that cut lengths and bodies anywhere, a stream
// comes out as objects within the limit, each whole records in order.
TEST(ObjectPartsTest, StreamIsCutAtRecordsWithinTheLimit) {
  auto id = *age::GenerateX25519Identity();
  constexpr size_t kMax = 64 << 10;
  const auto stream = Stream(40, 5000, 1);
  for (bool encrypt : {false, true}) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(encrypt ? "age" : "clear") + (compress ? " zstd" : ""));
      auto parts = objectParts::Open(encrypt ? id->Recipient() : nullptr, compress, kMax, true);
      ASSERT_TRUE(parts);
      std::mt19937 rng(2);
      for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 3000);
        ASSERT_TRUE((*parts)->Write(std::span(stream).subspan(at, n)));
        at += n;
      }
      ASSERT_TRUE((*parts)->Finish());
      ASSERT_GT((*parts)->size(), 3u);
      std::vector<uint8_t> joined;
      for (size_t i = 0; i < (*parts)->size(); ++i) {
        EXPECT_LE((*parts)->object(i).size(), kMax) << i;
        const auto plain = Plain((*parts)->object(i), encrypt ? id : nullptr, compress);
        EXPECT_EQ(static_cast<int64_t>(plain.size()), (*parts)->payload(i));
        EXPECT_FALSE(Records(plain).empty());
        joined.insert(joined.end(), plain.begin(), plain.end());
      }
      EXPECT_EQ(joined, stream);
      EXPECT_EQ((*parts)->payloadBytes(), static_cast<int64_t>(stream.size()));
    }
  }
}

TEST(ObjectPartsTest, WhatCannotFitFails) {
  constexpr size_t kMax = 64 << 10;
  // A record larger than any part.
  {
    auto parts = objectParts::Open(nullptr, false, kMax, true);
    const auto big = Stream(1, kMax, 3);
    auto r = (*parts)->Write(big);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), errObjectTooLarge)) << r.error().message();
    EXPECT_FALSE((*parts)->Write(Stream(1, 10, 4)));
    EXPECT_FALSE((*parts)->Finish());
  }
  // One object (a snapshot) that grows past the limit: at a write, or when
  // the compressor flushes at the end.
  {
    auto parts = objectParts::Open(nullptr, true, kMax, false);
    const auto stream = Stream(20, 5000, 5);
    auto r = (*parts)->Write(stream);
    if (r) r = (*parts)->Finish();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), errObjectTooLarge)) << r.error().message();
  }
  // A compressible one fits as long as its object does.
  {
    auto parts = objectParts::Open(nullptr, true, kMax, false);
    std::vector<uint8_t> zeros(1 << 20);
    ::kiv::qebdb::pb::wire::PutU64(zeros.data(), zeros.size() - 8);
    ASSERT_TRUE((*parts)->Write(zeros));
    ASSERT_TRUE((*parts)->Finish());
    EXPECT_EQ((*parts)->size(), 1u);
    EXPECT_LE((*parts)->object(0).size(), kMax);
  }
  // A stream that ends inside a record.
  {
    auto parts = objectParts::Open(nullptr, false, kMax, true);
    auto s = Stream(2, 100, 6);
    s.pop_back();
    ASSERT_TRUE((*parts)->Write(s));
    EXPECT_FALSE((*parts)->Finish());
  }
}

}  // namespace
}  // namespace kiv::database::qebdb
