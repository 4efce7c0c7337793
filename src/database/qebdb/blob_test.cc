/*
 * Sends payloads down through the blob layers into a memory buffer and undoes those layers by
 * hand, decrypting before decompressing, to show that the bytes survive. Encode is the write side
 * that most tests share, and the read side goes through ageDecrypt and the process-wide
 * zstdDecoder. That decoder and backupBufPool are reached through global pointers, so they must
 * have been made before the first test runs. Other tests feed the decoder damaged or oversized
 * input, and check the byte counter and the buffer pool on their own.
 */
#include "database/qebdb/blob.h"

#include <gtest/gtest.h>

#include "age/hybrid.h"
#include "age/x25519.h"

namespace kiv::database::qebdb {
namespace {

// Runs of seven equal bytes step through 23 values, so the data repeats every 161 bytes and
// compresses well. Every 1000th byte also adds its index, cut to eight bits, which breaks the
// pattern: at 1000 the sum is 4 + 1000, stored as 236.
std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i / 7) % 23 + (i % 1000 == 0 ? i : 0));
  return b;
}

std::vector<uint8_t> Encode(std::span<const uint8_t> payload, std::shared_ptr<age::Recipient> r,
                            bool compress) {
  // Declared before the layers because they write into it by reference and must not outlive it.
  std::vector<uint8_t> buf;
  auto l = blobLayers::Open(buf, std::move(r), compress);
  EXPECT_TRUE(l);
  // In two writes, as the backup streams its records.
  EXPECT_TRUE((*l)->top().Write(payload.first(payload.size() / 2)));
  EXPECT_TRUE((*l)->top().Write(payload.subspan(payload.size() / 2)));
  // The compressor closes first: the end of its frame still has to pass through the encryption,
  // which can only then be finished.
  EXPECT_TRUE((*l)->closeCompressor());
  EXPECT_TRUE((*l)->closeEncryption());
  // The counter sits above the compressor, so it gives the payload's size whatever the layers
  // below make of it.
  EXPECT_EQ((*l)->payloadBytes(), static_cast<int64_t>(payload.size()));
  return buf;
}

TEST(BlobTest, LayersRoundTrip) {
  auto x = *age::GenerateX25519Identity();
  auto h = *age::GenerateHybridIdentity();
  struct Kind {
    const char* name;
    std::shared_ptr<age::Identity> id;
    std::shared_ptr<age::Recipient> r;
  };
  const Kind kinds[] = {{"clear", nullptr, nullptr}, {"x25519", x, x->Recipient()},
                        {"hybrid", h, h->Recipient()}};
  const auto payload = Payload(300000);
  for (const auto& k : kinds) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (compress ? " zstd" : " plain"));
      auto blob = Encode(payload, k.r, compress);
      if (!k.r && !compress) {
        EXPECT_EQ(blob, payload);
      }
      // For 300000 bytes the blob must stay under 75000, including what encryption adds when there
      // is a recipient.
      if (compress) {
        EXPECT_LT(blob.size(), payload.size() / 4);
      }
      std::vector<uint8_t> got = blob;
      if (k.id) {
        auto plain = ageDecrypt(got, k.id);
        ASSERT_TRUE(plain) << plain.error().message();
        got = std::move(*plain);
      }
      if (compress) {
        auto plain = zstdDecoder->DecodeAll(got);
        ASSERT_TRUE(plain) << plain.error().message();
        got = std::move(*plain);
      }
      EXPECT_EQ(got, payload);
    }
  }
  // The wrong identity is refused.
  auto blob = Encode(payload, x->Recipient(), true);
  EXPECT_FALSE(ageDecrypt(blob, h));
}

// Closing the encoder without any input still writes a frame, so an empty payload stays distinct
// from an empty object, which the decoder refuses.
TEST(BlobTest, EmptyPayload) {
  auto blob = Encode({}, nullptr, true);
  EXPECT_FALSE(blob.empty());
  auto got = zstdDecoder->DecodeAll(blob);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(BlobTest, DecoderRefusesDamage) {
  const auto payload = Payload(100000);
  const auto frame = Encode(payload, nullptr, true);
  std::vector<uint8_t> two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  // Two frames back to back are valid input and decode to both payloads in a row, 200000 bytes
  // here.
  auto both = zstdDecoder->DecodeAll(two);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2 * payload.size());

  std::vector<uint8_t> trailing = frame;
  trailing.push_back(0x42);
  std::vector<uint8_t> flipped = frame;
  flipped[flipped.size() / 2] ^= 0xff;
  const std::pair<const char*, std::vector<uint8_t>> bad[] = {
      {"empty", {}},
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"truncated", std::vector<uint8_t>(frame.begin(), frame.end() - 5)},
      {"trailing byte", trailing},
      {"flipped byte", flipped},
  };
  for (const auto& [name, in] : bad) EXPECT_FALSE(zstdDecoder->DecodeAll(in)) << name;
  // One byte under the decoded size, 99999 for 100000, so an intact frame fails on the limit
  // alone.
  auto capped = zstdDecoder->DecodeAll(frame, payload.size() - 1);
  ASSERT_FALSE(capped);
  EXPECT_NE(capped.error().message().find("exceeds"), std::string::npos);
}

// The payload count holds what went on to the next layer: a write that
// fails adds nothing.
TEST(BlobTest, CountWriterCountsOnlyWhatWasWritten) {
  // Takes two writes and fails from the third on.
  struct failing final : database::Writer {
    int okLeft = 2;
    Result<void> Write(std::span<const uint8_t>) override {
      if (okLeft == 0) return Fail(Error::New("disk full"));
      --okLeft;
      return {};
    }
  } next;
  countWriter c(next);
  const std::vector<uint8_t> chunk(1000, 7);
  ASSERT_TRUE(c.Write(chunk));
  ASSERT_TRUE(c.Write(std::span(chunk).first(10)));
  EXPECT_EQ(c.n(), 1010);
  auto failed = c.Write(chunk);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk full");
  EXPECT_EQ(c.n(), 1010);
}

TEST(BlobTest, LargeBuffersAreNotPooled) {
  std::vector<uint8_t> big;
  big.reserve(maxPooledBuf + 1);
  backupBufPool->Put(std::move(big));
  std::vector<uint8_t> small;
  small.reserve(1000);
  backupBufPool->Put(std::move(small));
  // Two Gets, so that a kept large buffer would show up whichever of the two the pool hands out
  // first.
  EXPECT_LE(backupBufPool->Get().capacity(), maxPooledBuf);
  EXPECT_LE(backupBufPool->Get().capacity(), maxPooledBuf);
}

}  // namespace
}  // namespace kiv::database::qebdb
