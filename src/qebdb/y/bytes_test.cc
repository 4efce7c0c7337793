/*
 * Checks the byte helpers for byte order, for views that alias their source, and for storage reuse
 * in SafeCopy and Slice. Reuse is observed by comparing data pointers, since the contents alone
 * would not reveal a reallocation.
 */
#include "qebdb/y/bytes.h"

#include <gtest/gtest.h>

namespace kiv::qebdb::y {
namespace {

TEST(Bytes, BigEndianIntegers) {
  // Nine bytes, one more than the widest reader needs, show that trailing input is ignored.
  const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(BytesToU16(b), 0x0102);
  EXPECT_EQ(BytesToU32(b), 0x01020304u);
  EXPECT_EQ(BytesToU64(b), 0x0102030405060708u);
  EXPECT_EQ(U32ToBytes(0xA1B2C3D4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST(Bytes, U32ListsAsBytesWithoutCopying) {
  const std::vector<uint32_t> offsets = {1, 0x01020304, 0xFFFFFFFF};
  auto bytes = U32SliceToBytes(offsets);
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(offsets.data()));
  EXPECT_EQ(bytes[4], 0x04);  // little-endian
  // Read back from an unaligned position, as table blocks hold them.
  std::vector<uint8_t> shifted(1);
  // The one-byte prefix puts every element at an odd distance from the start of the buffer.
  shifted.insert(shifted.end(), bytes.begin(), bytes.end());
  U32View v = BytesToU32Slice(std::span<const uint8_t>(shifted).subspan(1));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 1u);
  EXPECT_EQ(v[1], 0x01020304u);
  EXPECT_EQ(v[2], 0xFFFFFFFFu);
}

TEST(Bytes, CopiesAndSlices) {
  std::vector<uint8_t> dst;
  // Capacity for 16 bytes up front lets the 3-byte copy fit without moving the storage.
  dst.reserve(16);
  const uint8_t* storage = dst.data();
  const std::vector<uint8_t> src = {1, 2, 3};
  SafeCopy(dst, src);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(dst.data(), storage);
  SafeCopy(dst, {});
  EXPECT_TRUE(dst.empty());
  EXPECT_EQ(Copy(src), src);

  Slice s;
  auto a = s.Resize(10);
  EXPECT_EQ(a.size(), 10u);
  auto b = s.Resize(4);
  EXPECT_EQ(b.data(), a.data());  // reused
  // Growing replaces the buffer, so a and b dangle from here on.
  EXPECT_EQ(s.Resize(100).size(), 100u);
}

}  // namespace
}  // namespace kiv::qebdb::y
