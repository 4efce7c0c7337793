/*
 * Checks the RLP encoder against exact hex output, from scalars up to nested lists, structs,
 * custom encoders and types it refuses. Enc carries most checks: it encodes a value to a new byte
 * list and turns either the bytes or the error into text. Tests about when output reaches a sink
 * use a CountingWriter instead, since the number of writes matters there. Small structs declared
 * beside their tests supply the field tags, the self-reference and the unsupported member under
 * test.
 */
#include "ethdata/rlp/encode.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <tuple>

#include "ethcommon/types.h"
#include "ethdata/rlp/errors.h"
#include "ethdata/rlp/test_util.h"

namespace kiv::ethdata::rlp {
namespace {

using testing::B;
using testing::CountingWriter;
using testing::H;

// A failure becomes ordinary text, so one EXPECT_EQ covers both outcomes. Big-integer expressions
// such as mpz_class(1) << 64 also pass through here, because EncodeToBytes first converts them to
// their value type.
template <class T>
std::string Enc(const T& v) {
  auto b = EncodeToBytes(v);
  if (!b) return "error: " + std::string(b.error().message());
  return H(*b);
}

std::string Rep(std::string_view pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

// Values up to 0x7f stand for themselves and larger ones get a length head: 1024 is 0x0400, two
// bytes, hence 82 04 00. Zero has no significant bytes and becomes the empty string, 80. A text of
// 56 bytes passes the short-head limit of 55, so b8 announces one length byte, 38.
TEST(Encode, Scalars) {
  EXPECT_EQ(Enc(uint64_t{0}), "80");
  EXPECT_EQ(Enc(uint64_t{127}), "7f");
  EXPECT_EQ(Enc(uint64_t{128}), "8180");
  EXPECT_EQ(Enc(uint64_t{1024}), "820400");
  EXPECT_EQ(Enc(~uint64_t{0}), "88ffffffffffffffff");
  EXPECT_EQ(Enc(uint8_t{0x85}), "8185");
  EXPECT_EQ(Enc(uint16_t{0x0100}), "820100");
  EXPECT_EQ(Enc(false), "80");
  EXPECT_EQ(Enc(true), "01");
  EXPECT_EQ(Enc(std::string()), "80");
  EXPECT_EQ(Enc(std::string("\x7f")), "7f");
  EXPECT_EQ(Enc(std::string("\x80")), "8180");
  EXPECT_EQ(Enc(std::string(56, 'a')), "b838" + Rep("61", 56));
  EXPECT_EQ(Enc(std::vector<uint8_t>{}), "80");
  EXPECT_EQ(Enc(std::vector<uint8_t>{0x05}), "05");
}

TEST(Encode, BigIntegers) {
  EXPECT_EQ(Enc(mpz_class(0)), "80");
  EXPECT_EQ(Enc(mpz_class(127)), "7f");
  EXPECT_EQ(Enc(mpz_class(1024)), "820400");
  EXPECT_EQ(Enc(mpz_class(1) << 64), "89010000000000000000");
  EXPECT_EQ(Enc((mpz_class(1) << 256) - 1), "a0" + Rep("ff", 32));
  EXPECT_EQ(Enc(std::optional<mpz_class>()), "80");
  EXPECT_EQ(Enc(std::optional<mpz_class>(5)), "05");
  EXPECT_EQ(Enc(math::uint256::Int(0)), "80");
  EXPECT_EQ(Enc(math::uint256::Int(0x400)), "820400");
  // Bit 200 falls in the 26th byte, so the number is 01 followed by 25 zero bytes, and the head is
  // 0x80 + 26 = 0x9a.
  EXPECT_EQ(Enc(*math::uint256::Int::FromBig(mpz_class(1) << 200)),
            "9a01" + Rep("00", 25));
  EXPECT_EQ(Enc(std::unique_ptr<math::uint256::Int>()), "80");

  // A negative value fails and nothing reaches the sink.
  CountingWriter w;
  // The 1 is already in the internal buffer when -1 fails. Encode copies the buffer to the sink
  // after success alone, so no partial list gets out.
  auto r = Encode(w, std::vector<mpz_class>{1, -1});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNegativeBigInt));
  EXPECT_EQ(w.writes, 0);
  EXPECT_TRUE(Encode(w, std::optional<mpz_class>(-5)).error().Is(ErrNegativeBigInt));
}

TEST(Encode, Lists) {
  EXPECT_EQ(Enc(AnyList{}), "c0");
  EXPECT_EQ(Enc(std::vector<uint64_t>{}), "c0");
  EXPECT_EQ(Enc(std::vector<uint64_t>{1, 2, 3}), "c3010203");
  // Items of 56 bytes in all take the long head.
  EXPECT_EQ(Enc(std::vector<std::string>{std::string(55, 'a')}), "f838b7" + Rep("61", 55));
  // The inner items are c0 and c1c0, three bytes in all, which gives the outer head c3.
  EXPECT_EQ(Enc(AnyList{AnyList{}, AnyList{AnyList{}}}), "c3c0c1c0");
  EXPECT_EQ(Enc(std::array<uint16_t, 3>{1, 2, 3}), "c3010203");
  EXPECT_EQ(Enc(std::vector<std::vector<uint8_t>>{{}, {0x01}, {0x80}}), "c48001" "8180");
  // Heads of nested lists opened at one offset come out outer first.
  std::vector<std::vector<std::vector<uint64_t>>> deep{{{}}, {{1, 2}}};
  EXPECT_EQ(Enc(deep), "c6c1c0c3c20102");
}

TEST(Encode, ByteArrays) {
  EXPECT_EQ(Enc(std::array<uint8_t, 0>{}), "80");
  EXPECT_EQ(Enc(std::array<uint8_t, 1>{0x05}), "05");
  EXPECT_EQ(Enc(std::array<uint8_t, 1>{0x85}), "8185");
  // Array bytes are data, not a number, so a lone zero byte stays 00 and does not shrink to 80 as
  // the integer zero does.
  EXPECT_EQ(Enc(std::array<uint8_t, 1>{0x00}), "00");
  EXPECT_EQ(Enc(std::array<uint8_t, 3>{1, 2, 3}), "83010203");
  EXPECT_EQ(Enc(ethcommon::Address()), "94" + Rep("00", 20));
  EXPECT_EQ(Enc(ethcommon::Hash()), "a0" + Rep("00", 32));
}

struct Inner {
  uint64_t X = 0;
  static constexpr auto Fields() { return std::tuple{Field("X", &Inner::X)}; }
};

// What an absent pointer writes depends on its target type: 80 for numbers, texts and byte
// sequences, c0 for structs and other lists. An empty Any has no type to ask and writes c0.
TEST(Encode, AbsentPointers) {
  EXPECT_EQ(Enc(std::unique_ptr<Inner>()), "c0");
  EXPECT_EQ(Enc(std::optional<Inner>()), "c0");
  EXPECT_EQ(Enc(std::optional<Inner>(Inner{7})), "c107");
  EXPECT_EQ(Enc(std::optional<uint64_t>()), "80");
  EXPECT_EQ(Enc(std::optional<std::string>()), "80");
  EXPECT_EQ(Enc(std::optional<std::array<uint8_t, 4>>()), "80");
  EXPECT_EQ(Enc(std::optional<std::vector<uint8_t>>()), "80");
  EXPECT_EQ(Enc(std::optional<std::vector<uint64_t>>()), "c0");
  EXPECT_EQ(Enc(Any()), "c0");
  EXPECT_EQ(Enc(Any(uint64_t{3})), "03");
}

struct WithOptional {
  uint64_t A = 0;
  uint64_t B = 0;
  std::optional<mpz_class> C;
  std::vector<uint64_t> D;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &WithOptional::A), Field("B", &WithOptional::B, "optional"),
                      Field("C", &WithOptional::C, "optional"),
                      Field("D", &WithOptional::D, "optional")};
  }
};

TEST(Encode, TrailingZeroOptionalFieldsLeftOut) {
  // A is zero too but not optional, so trimming stops there and its 80 remains.
  EXPECT_EQ(Enc(WithOptional{}), "c180");
  EXPECT_EQ(Enc(WithOptional{1, 2, std::nullopt, {}}), "c20102");
  // A zero optional field before a non-zero one is written.
  EXPECT_EQ(Enc(WithOptional{1, 0, 3, {}}), "c3018003");
  // Trimming runs from the back and stops at D, so B and the absent C must hold their places as 80
  // 80. Otherwise a decoder would take D's list for B.
  EXPECT_EQ(Enc(WithOptional{1, 0, std::nullopt, {9}}), "c5018080c109");
  // C is present although its number is zero, so it ends the trimming; only the empty D is
  // dropped.
  EXPECT_EQ(Enc(WithOptional{1, 0, mpz_class(0), {}}), "c3018080");
}

struct WithTail {
  uint64_t A = 0;
  std::vector<std::string> Rest;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &WithTail::A), Field("Rest", &WithTail::Rest, "tail")};
  }
};

struct Skipping {
  uint64_t A = 0;
  uint64_t Hidden = 0;
  uint64_t Ignored = 0;
  uint64_t B = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &Skipping::A), Private("hidden", &Skipping::Hidden),
                      Field("Ignored", &Skipping::Ignored, "-"), Field("B", &Skipping::B)};
  }
};

TEST(Encode, StructTags) {
  // Tail elements join the struct's own list without a head of their own: 01, 61 and 82 62 63 make
  // five bytes, hence c5. An empty tail adds nothing.
  EXPECT_EQ(Enc(WithTail{1, {"a", "bc"}}), "c5016182" "6263");
  EXPECT_EQ(Enc(WithTail{1, {}}), "c101");
  EXPECT_EQ(Enc(Skipping{1, 2, 3, 4}), "c20104");
}

TEST(Encode, RawValue) {
  // Raw bytes are copied unchanged with no head added, so they must already be a complete
  // encoding; here c0 counts as one item of the list.
  EXPECT_EQ(Enc(AnyList{RawValue{0xC0}, uint64_t{1}}), "c2c001");
  EXPECT_EQ(Enc(std::vector<RawValue>{RawValue{0x82, 0x01, 0x02}}), "c3820102");
}

// Writes itself as a two-item list through an EncoderBuffer on the sink.
struct Pair {
  uint64_t a = 0, b = 0;
  Result<void> EncodeRLP(Writer& w) const {
    EncoderBuffer eb(&w);
    // List returns the handle that ListEnd needs to close this same list, whose size covers the
    // items written in between.
    size_t l = eb.List();
    eb.WriteUint64(a);
    eb.WriteUint64(b);
    eb.ListEnd(l);
    return eb.Flush();
  }
};

TEST(Encode, CustomEncoder) {
  EXPECT_EQ(Enc(Pair{1, 2}), "c20102");
  EXPECT_EQ(Enc(std::vector<Pair>{{1, 2}, {3, 4}}), "c6c20102c20304");
  // Encoding to a plain sink through the handle writes on Flush only.
  CountingWriter w;
  ASSERT_TRUE(Encode(w, Pair{5, 6}));
  EXPECT_EQ(H(w.out), "c20506");
  EXPECT_EQ(w.writes, 2);  // the head, then the content
}

TEST(Encode, IntoEncoderBuffer) {
  CountingWriter w;
  EncoderBuffer eb(&w);
  size_t l = eb.List();
  // Encode recognises eb as an encoding in progress and appends to its open list. The items take 4
  // and 3 bytes, giving the head c7.
  ASSERT_TRUE(Encode(eb, std::string("dog")));
  ASSERT_TRUE(Encode(eb, uint64_t{1024}));
  eb.ListEnd(l);
  EXPECT_EQ(w.writes, 0);
  ASSERT_TRUE(eb.Flush());
  EXPECT_EQ(H(w.out), "c783646f67820400");

  // With no sink the result is fetched through ToBytes. No list is opened, so the four items
  // simply follow one another.
  EncoderBuffer own(nullptr);
  own.WriteBool(true);
  own.WriteString("cat");
  own.WriteBigInt(mpz_class(1) << 64);
  own.WriteUint256(math::uint256::Int(7));
  EXPECT_EQ(H(own.ToBytes()), "0183636174" "89010000000000000000" "07");
}

struct Chain {
  uint64_t V = 0;
  std::unique_ptr<Chain> Next;
  static constexpr auto Fields() {
    return std::tuple{Field("V", &Chain::V), Field("Next", &Chain::Next)};
  }
};

// Building the writer for Chain meets Chain again through Next, so this also covers type
// recursion. The inner value is c202c0, its absent Next being c0, and with the leading 01 the
// outer payload is four bytes.
TEST(Encode, SelfReferencingType) {
  Chain c{1, std::make_unique<Chain>(Chain{2, nullptr})};
  EXPECT_EQ(Enc(c), "c401c202c0");
}

struct BadField {
  uint64_t A = 0;
  double F = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &BadField::A), Field("F", &BadField::F)};
  }
};

TEST(Encode, UnsupportedTypes) {
  // The name in the message relies on int64_t being long, as on 64-bit Linux.
  EXPECT_EQ(Enc(int64_t{1}), "error: rlp: type long is not RLP-serializable");
  // The full name of a map type varies with the standard library, so the comparison stops after
  // its first letter.
  EXPECT_EQ(Enc(std::map<int, int>{}).substr(0, 18), "error: rlp: type s");
  EXPECT_EQ(Enc(BadField{}),
            "error: rlp: type double is not RLP-serializable (struct field rlp.BadField.F)");
  // A list of a failing type fails with the element's error.
  EXPECT_EQ(Enc(std::vector<BadField>{}),
            "error: rlp: type double is not RLP-serializable (struct field rlp.BadField.F)");
}

}  // namespace
}  // namespace kiv::ethdata::rlp
