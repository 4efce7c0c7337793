/*
 * Pins the byte layout of the records by building expected encodings from small helpers, comparing
 * them with the encoder's output and decoding them back. A layout change made alike in encoder and
 * decoder still fails here, which a round trip alone would miss. Other tests feed cut, padded or
 * inconsistent input and check that it is refused or read as far as the record goes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qebdb/pb/marshal.h"

namespace kiv::qebdb::pb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Little-endian helpers to build expected encodings.
void U32(Bytes& b, uint32_t v) {
  // The lowest byte goes first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void U64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A byte field as the records store it: "key" becomes 03 00 00 00 and then its three characters.
void Field(Bytes& b, std::string_view s) {
  U32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// Every field differs from its default, so one left out by the encoder or decoder shows up in a
// comparison. The eight different bytes of Version also reveal a wrong byte order.
KV SampleKV() {
  KV kv;
  kv.Key = B("key");
  kv.Value = B("value");
  kv.UserMeta = {0x07};
  kv.Version = 0x0102030405060708;
  kv.ExpiresAt = 300;
  kv.Meta = {0x42};
  kv.StreamId = 9;
  kv.StreamDone = true;
  return kv;
}

TEST(KV, GoldenEncodings) {
  // A default pair is all zeros: four empty lengths, three zero integers and a false flag.
  Bytes empty(37, 0);
  Bytes sample;
  Field(sample, "key");
  Field(sample, "value");
  Field(sample, "\x07");
  U64(sample, 0x0102030405060708);
  U64(sample, 300);
  Field(sample, "\x42");
  U32(sample, 9);
  sample.push_back(1);
  const std::pair<KV, Bytes> cases[] = {{KV{}, empty}, {SampleKV(), sample}};
  for (const auto& [kv, want] : cases) {
    EXPECT_EQ(kv.Size(), want.size());
    EXPECT_EQ(kv.Marshal(), want);
    KV back;
    ASSERT_TRUE(back.Unmarshal(want));
    EXPECT_EQ(back, kv);
  }
}

TEST(KV, StreamDoneReadsAnyNonZeroByte) {
  Bytes in = KV{}.Marshal();
  // StreamDone is the last byte of the encoding.
  in.back() = 7;
  KV kv;
  ASSERT_TRUE(kv.Unmarshal(in));
  EXPECT_TRUE(kv.StreamDone);
  EXPECT_EQ(kv.Marshal().back(), 1);
}

TEST(KV, EveryTruncationFails) {
  const Bytes full = SampleKV().Marshal();
  // The sample takes 37 + 3 + 5 + 1 + 1 = 47 bytes. Lengths up to 36 stop at the fixed-size check;
  // 37 to 46 pass it and have to fail in a field read.
  for (size_t n = 0; n < full.size(); ++n) {
    KV kv;
    auto r = kv.Unmarshal(std::span<const uint8_t>(full).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(Is(r.error(), errBufferTooSmall));
  }
  // A length that runs past the input, and bytes behind the record.
  Bytes bad = full;
  // The first four bytes are the length of Key, which now claims 4294967295 bytes.
  bad[0] = 0xFF, bad[1] = 0xFF, bad[2] = 0xFF, bad[3] = 0xFF;
  KV kv;
  EXPECT_FALSE(kv.Unmarshal(bad));
  Bytes longer = full;
  longer.push_back(0xAA);
  // The same kv took the failed decode above, so this also shows that a later success fills it
  // completely.
  ASSERT_TRUE(kv.Unmarshal(longer));
  EXPECT_EQ(kv, SampleKV());
}

TEST(KV, MarshalToSizedBuffer) {
  const KV kv = SampleKV();
  Bytes small(kv.Size() - 1, 0xEE);
  auto r = kv.MarshalToSizedBuffer(small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "short buffer");
  // Written at the buffer's start; bytes behind Size are untouched.
  Bytes big(kv.Size() + 3, 0xEE);
  ASSERT_EQ(kv.MarshalToSizedBuffer(big).value(), kv.Size());
  EXPECT_EQ(Bytes(big.begin(), big.begin() + static_cast<long>(kv.Size())), kv.Marshal());
  EXPECT_EQ(Bytes(big.end() - 3, big.end()), Bytes(3, 0xEE));
}

TEST(KV, UnmarshalNeverAliasesItsInput) {
  Bytes in = SampleKV().Marshal();
  KV kv;
  ASSERT_TRUE(kv.Unmarshal(in));
  // Had a field kept a view of the input, it would now read as zeros.
  std::fill(in.begin(), in.end(), 0);
  EXPECT_EQ(kv, SampleKV());
}

TEST(KVList, GoldenEncodings) {
  // Without pairs, the list is just the zero count and AllocRef, which is still carried.
  KVList empty;
  empty.AllocRef = 0x1122334455667788;
  Bytes emptyWant;
  U32(emptyWant, 0);
  U64(emptyWant, 0x1122334455667788);

  KVList two;
  two.Kv = {SampleKV(), KV{}};
  Bytes twoWant;
  U32(twoWant, 2);
  U32(twoWant, static_cast<uint32_t>(SampleKV().Size()));
  Bytes s = SampleKV().Marshal();
  twoWant.insert(twoWant.end(), s.begin(), s.end());
  U32(twoWant, 37);
  twoWant.insert(twoWant.end(), 37, 0);
  U64(twoWant, 0);

  const std::pair<KVList, Bytes> cases[] = {{empty, emptyWant}, {two, twoWant}};
  for (const auto& [list, want] : cases) {
    EXPECT_EQ(list.Size(), want.size());
    EXPECT_EQ(list.Marshal(), want);
    KVList back;
    ASSERT_TRUE(back.Unmarshal(want));
    EXPECT_EQ(back, list);
  }
  EXPECT_EQ(emptyWant.size(), 12u);
}

TEST(KVList, Failures) {
  // Builds an input of total bytes with n as its count and zeros behind it.
  auto withCount = [](uint32_t n, size_t total) {
    Bytes b;
    U32(b, n);
    b.resize(total, 0);
    return b;
  };
  Bytes shortPair;  // a pair whose size field says 20
  U32(shortPair, 1);
  U32(shortPair, 20);
  // The total is 56 bytes, above the 53 that one pair needs at least, so the count check passes
  // and the pair's own size check must refuse the 20 bytes.
  shortPair.resize(shortPair.size() + 20 + 8 + 20, 0);
  Bytes missingAllocRef = KVList{{KV{}}, 0}.Marshal();
  // One default pair makes a list of 53 bytes. At 52 the count check refuses it before the pair is
  // decoded.
  missingAllocRef.resize(missingAllocRef.size() - 1);
  Bytes pairPastEnd;
  U32(pairPastEnd, 1);
  U32(pairPastEnd, 1000);
  // 60 bytes pass the count check, but only 52 are left behind the size field that asks for 1000.
  pairPastEnd.resize(60, 0);

  const std::pair<const char*, Bytes> cases[] = {
      {"million pairs in 100 bytes", withCount(1'000'000, 100)},
      {"count at the u32 limit", withCount(UINT32_MAX, 64)},
      {"shorter than 12 bytes", Bytes(11, 0)},
      {"pair size 20", shortPair},
      {"missing AllocRef", missingAllocRef},
      {"pair past the end", pairPastEnd},
  };
  for (const auto& [name, in] : cases) {
    KVList list;
    auto r = list.Unmarshal(in);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(Is(r.error(), errBufferTooSmall)) << name;
  }
  // The count check runs before any slot is made.
  KVList list;
  ASSERT_FALSE(list.Unmarshal(withCount(1'000'000, 100)));
  // Capacity is tested because a size of 0 would not rule out slots that were made and then
  // dropped.
  EXPECT_EQ(list.Kv.capacity(), 0u);
}

TEST(ManifestChangeSet, GoldenEncodingAndStoredSizes) {
  // Op, Level and Compression hold different values, so swapping any two of these equally wide
  // fields changes the bytes.
  ManifestChange c{.Id = 7, .Op = ManifestChange_DELETE, .Level = 3, .KeyId = 0xAABB,
                   .EncryptionAlgo = EncryptionAlgo_aes, .Compression = 2};
  Bytes change;
  U64(change, 7);
  U32(change, 1);
  U32(change, 3);
  U64(change, 0xAABB);
  U32(change, 0);
  U32(change, 2);
  EXPECT_EQ(c.Marshal(), change);

  ManifestChangeSet set{{c, ManifestChange{}}};
  Bytes want;
  U32(want, 2);
  U32(want, 32);
  want.insert(want.end(), change.begin(), change.end());
  U32(want, 32);
  want.insert(want.end(), 32, 0);
  EXPECT_EQ(set.Size(), 4u + 36 * 2);
  EXPECT_EQ(set.Marshal(), want);

  // A change stored with size 40 is read from its first 32 bytes; the next
  // one starts 44 bytes later.
  Bytes padded;
  U32(padded, 2);
  U32(padded, 40);
  padded.insert(padded.end(), change.begin(), change.end());
  // A decoder that stepped by 36 bytes instead of 4 + 40 would take this filler for the next
  // change's size.
  padded.insert(padded.end(), 8, 0xFF);
  U32(padded, 32);
  padded.insert(padded.end(), 32, 0);
  ManifestChangeSet back;
  ASSERT_TRUE(back.Unmarshal(padded));
  EXPECT_EQ(back, set);

  Bytes tooShort;
  U32(tooShort, 1);
  U32(tooShort, 31);
  // 48 bytes in all satisfy the count check for one change and hold the 31 stated bytes, so only
  // the minimum change size can refuse this input.
  tooShort.insert(tooShort.end(), 40, 0);
  Bytes tooMany;
  U32(tooMany, 3);
  // One byte short of the 112 that three changes need.
  tooMany.resize(4 + 36 * 3 - 1, 0);
  for (const Bytes& in : {tooShort, tooMany, Bytes{1, 0, 0}}) {
    auto r = back.Unmarshal(in);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), errBufferTooSmall));
  }
}

TEST(DataKey, GoldenEncoding) {
  // The negative CreatedAt checks that the sign survives the trip through an unsigned field.
  DataKey k{.KeyId = 5, .Data = B("secret-key-bytes"), .Iv = Bytes(16, 0xAB), .CreatedAt = -2};
  Bytes want;
  U64(want, 5);
  Field(want, "secret-key-bytes");
  U32(want, 16);
  want.insert(want.end(), 16, 0xAB);
  U64(want, static_cast<uint64_t>(-2));
  EXPECT_EQ(k.Size(), want.size());
  EXPECT_EQ(k.Marshal(), want);
  DataKey back;
  ASSERT_TRUE(back.Unmarshal(want));
  EXPECT_EQ(back, k);
  // 0 and 23 fail the minimum of 24 bytes. The last length, 55 of 56, passes it and fails when
  // CreatedAt is read.
  for (size_t n : {0ul, 23ul, want.size() - 1}) {
    EXPECT_FALSE(back.Unmarshal(std::span<const uint8_t>(want).first(n))) << n;
  }
  EXPECT_EQ(k.String(), "DataKey{...}");
  k.Reset();
  EXPECT_EQ(k, DataKey{});
}

TEST(Checksum, GoldenEncoding) {
  Checksum c{.Algo = Checksum_XXHash64, .Sum = 0x0102030405060708};
  // Both numbers are little-endian, so the sum's bytes run from 8 down to 1.
  const Bytes want = {1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(c.Marshal(), want);
  Checksum back;
  // One byte less than the record needs.
  EXPECT_FALSE(back.Unmarshal(std::span<const uint8_t>(want).first(11)));
  Bytes longer = want;
  longer.push_back(9);
  ASSERT_TRUE(back.Unmarshal(longer));
  EXPECT_EQ(back, c);
}

TEST(Records, SizesTextsAndPackageOperations) {
  // Match has no encoding, but the package-level Size asks only for a Size method and so accepts
  // it.
  Match m{.Prefix = B("abc"), .IgnoreBytes = "1-3"};
  EXPECT_EQ(Size(m), 3u + 3 + 8);
  EXPECT_EQ(m.String(), "Match{...}");
  EXPECT_EQ(KV{}.String(), "KV{...}");
  EXPECT_EQ(KVList{}.String(), "KVList{...}");
  EXPECT_EQ(Checksum{}.String(), "Checksum{...}");

  // MarshalAppend keeps what is there and appends the encoding.
  Bytes b = {0xAA};
  b = MarshalOptions{}.MarshalAppend(std::move(b), SampleKV());
  Bytes want = {0xAA};
  Bytes enc = Marshal(SampleKV());
  want.insert(want.end(), enc.begin(), enc.end());
  EXPECT_EQ(b, want);
  KV kv;
  // Skips the byte that was there before the append; the rest must decode as a whole record.
  ASSERT_TRUE(Unmarshal(std::span<const uint8_t>(b).subspan(1), kv));
  EXPECT_EQ(kv, SampleKV());
  kv.Reset();
  EXPECT_EQ(kv, KV{});
}

}  // namespace
}  // namespace kiv::qebdb::pb
