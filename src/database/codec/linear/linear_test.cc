/*
 * Checks the linear codec through its Manager, with a node-shaped value that mixes byte strings,
 * bools, integers and a text. One test pins the exact bytes and reads them back, one feeds in cut
 * or altered input and expects a particular error for each kind of damage, and one covers double
 * registration and the size limit. They share Sample for the value and WithLinear for a manager
 * that knows only version 3.
 */
#include "database/codec/linear/linear.h"

#include <gtest/gtest.h>

namespace kiv::database::codec::linear {
namespace {

// The shape of a linked-list node: a value and two optional neighbours.
struct Node : Value {
  std::vector<uint8_t> value;
  bool hasNext = false;
  std::vector<uint8_t> next;
  bool hasPrevious = false;
  std::vector<uint8_t> previous;
  uint16_t a = 0;
  uint32_t b = 0;
  uint64_t c = 0;
  std::string text;

  void VisitFields(Fields& f) override {
    f.Bytes(value);
    f.Bool(hasNext);
    f.Bytes(next);
    f.Bool(hasPrevious);
    f.Bytes(previous);
    f.U16(a);
    f.U32(b);
    f.U64(c);
    f.Text(text);
  }
  // Compares each field that VisitFields lists, so a field lost on the way through the codec makes
  // the round trip fail.
  bool operator==(const Node& o) const {
    return value == o.value && hasNext == o.hasNext && next == o.next &&
           hasPrevious == o.hasPrevious && previous == o.previous && a == o.a && b == o.b &&
           c == o.c && text == o.text;
  }
};

// The integers hold the bytes 1 to 14 in sequence, so a swapped byte order or swapped fields would
// show in the output. The previous neighbour stays unset to cover a false bool and an empty byte
// string.
Node Sample() {
  Node n;
  n.value = {0xaa};
  n.hasNext = true;
  n.next = {1, 2};
  n.a = 0x0102;
  n.b = 0x03040506;
  n.c = 0x0708090a0b0c0d0eULL;
  n.text = "hi";
  return n;
}

std::shared_ptr<Manager> WithLinear(int max) {
  auto m = NewManager(max);
  EXPECT_TRUE(m->RegisterCodec(3, std::make_shared<LinearCodec>()));
  return m;
}

TEST(LinearTest, WireFormAndRoundTrip) {
  auto m = WithLinear(DefaultMaxBlobSize);
  Node in = Sample();
  auto b = m->Marshal(3, in);
  ASSERT_TRUE(b) << b.error().message();
  const std::vector<uint8_t> want = {
      0, 3,                    // version
      0, 0, 0, 1, 0xaa,        // value
      1,                       // hasNext
      0, 0, 0, 2, 1, 2,        // next
      0,                       // hasPrevious
      0, 0, 0, 0,              // previous
      1, 2,                    // a
      3, 4, 5, 6,              // b
      7, 8, 9, 10, 11, 12, 13, 14,  // c
      0, 0, 0, 2, 'h', 'i'};   // text
  EXPECT_EQ(*b, want);
  auto size = m->Size(3, in);
  ASSERT_TRUE(size);
  // Size counts the version too: 2 bytes in front of 37 bytes of fields give 39.
  EXPECT_EQ(*size, static_cast<int>(want.size()));
  Node out;
  auto v = m->Unmarshal(*b, out);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 3);
  EXPECT_EQ(out, in);
}

TEST(LinearTest, DamagedBytesFailCleanly) {
  auto m = WithLinear(DefaultMaxBlobSize);
  auto good = *m->Marshal(3, Sample());
  // Every cut fails: the version, then a field, runs short.
  for (size_t n = 0; n < good.size(); ++n) {
    Node out;
    auto r = m->Unmarshal(std::span<const uint8_t>(good).first(n), out);
    ASSERT_FALSE(r) << n;
    // With 0 or 1 bytes left the version itself is incomplete; from 2 on, the version reads and a
    // field runs short.
    EXPECT_TRUE(Is(r.error(), n < 2 ? ErrCantUnpackVersion : ErrInsufficientLength)) << n;
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const Sentinel* want;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> bad_bool = good;
  // Offset 7 is hasNext: 2 version bytes, 4 length bytes and the single value byte come before it.
  bad_bool[7] = 2;
  // A length far beyond the input is refused before anything is copied.
  std::vector<uint8_t> huge = {0, 3, 0xff, 0xff, 0xff, 0xff};
  std::vector<uint8_t> unknown = good;
  // Changes the low byte of the version, so the input asks for version 9, which nobody registered.
  unknown[1] = 9;
  const Case cases[] = {
      {"trailing byte", trailing, &ErrExtraSpace},
      {"bool of 2", bad_bool, &ErrInvalidBool},
      {"huge length", huge, &ErrInsufficientLength},
      {"unknown version", unknown, &ErrUnknownVersion},
  };
  for (const auto& c : cases) {
    Node out;
    auto r = m->Unmarshal(c.bytes, out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.name << ": " << r.error().message();
  }
}

TEST(LinearTest, RegistrationAndSizeLimits) {
  auto m = WithLinear(40);
  auto again = m->RegisterCodec(3, std::make_shared<LinearCodec>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "codec version 3 already registered");

  // An empty node takes 32 bytes, 34 with the version: within 40.
  Node small;
  // Four lengths of 4 bytes, two bools and 2 + 4 + 8 bytes of integers make the 32.
  ASSERT_TRUE(m->Marshal(3, small));
  Node big;
  // Seven characters on top of the 34 bytes exceed the limit of 40 by one.
  big.text = "1234567";  // 41 bytes
  auto r = m->Marshal(3, big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrMaxSizeExceeded));
  // One byte over the limit, with a registered version. Without the limit the zeros would read as
  // an empty node of 34 bytes and fail with ErrExtraSpace instead, so the expected error shows
  // that the size is checked first.
  std::vector<uint8_t> long_input(41, 0);
  long_input[1] = 3;
  Node out;
  auto u = m->Unmarshal(long_input, out);
  ASSERT_FALSE(u);
  EXPECT_TRUE(Is(u.error(), ErrMaxSizeExceeded));
}

}  // namespace
}  // namespace kiv::database::codec::linear
