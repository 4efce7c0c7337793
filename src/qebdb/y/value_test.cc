/*
 * Pins the record's byte layout and the inputs that decoding refuses. The golden cases go both
 * ways, from fields to bytes and back, so a change that alters both directions alike still fails.
 */
#include "qebdb/y/value.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv::qebdb::y {
namespace {

using Bytes = std::vector<uint8_t>;

// Allocates exactly EncodedSize bytes, so a size that is too small trips the assertion in
// ValueStruct::Encode.
Bytes Encode(const ValueStruct& v) {
  Bytes b(v.EncodedSize());
  EXPECT_EQ(v.Encode(b), b.size());
  return b;
}

TEST(ValueStruct, GoldenEncodings) {
  const Bytes val = {'v', 'a', 'l'};
  // 127 is the largest expiry that fits one byte, 300 takes two, and UINT64_MAX takes ten, the
  // last holding bit 63 alone.
  const struct {
    uint64_t expires;
    Bytes want;
  } cases[] = {
      {0, {0x42, 0x07, 0x00, 'v', 'a', 'l'}},
      {300, {0x42, 0x07, 0xAC, 0x02, 'v', 'a', 'l'}},
      {127, {0x42, 0x07, 0x7F, 'v', 'a', 'l'}},
      {UINT64_MAX, {0x42, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'v', 'a', 'l'}},
  };
  for (const auto& c : cases) {
    ValueStruct v{.Meta = 0x42, .UserMeta = 0x07, .ExpiresAt = c.expires, .Value = val};
    EXPECT_EQ(v.EncodedSize(), c.want.size());
    EXPECT_EQ(Encode(v), c.want);
    ValueStruct back;
    ASSERT_TRUE(back.Decode(c.want));
    EXPECT_EQ(back.Meta, 0x42);
    EXPECT_EQ(back.UserMeta, 0x07);
    EXPECT_EQ(back.ExpiresAt, c.expires);
    EXPECT_EQ(Bytes(back.Value.begin(), back.Value.end()), val);
    EXPECT_EQ(back.Value.data(), c.want.data() + c.want.size() - 3);  // a view
  }
}

TEST(ValueStruct, DecodeRefusesTruncatedOrOverlongEncodings) {
  // The last two cases both fail at the tenth expiry byte, where a value above 1 is refused: it is
  // 0x80 in one and 0x02 in the other.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"one byte", {0x01}},
      {"no expiry byte", {0x01, 0x02}},
      {"unterminated varint", {0x01, 0x02, 0x80, 0x80}},
      {"eleven-byte varint",
       {0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"beyond 64 bits", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
  };
  for (const auto& [name, in] : cases) {
    ValueStruct v;
    // Nonzero, so that a reset to the defaults would show too.
    v.Meta = 9;
    v.ExpiresAt = 5;
    auto r = v.Decode(in);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(Is(r.error(), ErrCorruptValue)) << name;
    EXPECT_EQ(v.Meta, 9) << name;  // unchanged
    EXPECT_EQ(v.ExpiresAt, 5u) << name;
  }
  // The shortest valid encoding has an empty value.
  ValueStruct v;
  // The input is a temporary that ends with this statement; empty() looks at the view's length and
  // reads no byte.
  ASSERT_TRUE(v.Decode(Bytes{1, 2, 0}));
  EXPECT_TRUE(v.Value.empty());
}

}  // namespace
}  // namespace kiv::qebdb::y
