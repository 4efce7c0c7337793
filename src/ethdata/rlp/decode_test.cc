/*
 * Checks decoding from hex-written encodings into typed values, and the exact error text or
 * sentinel that bad input gives. Scalars, lists, byte arrays, structs, optional pointers, dynamic
 * and raw values, and a hand-written decoder are covered in turn. Failing cases go mainly through
 * DecErr, which decodes into a fresh value and returns the message. The last tests read from a
 * Reader instead of a byte string and push nesting past MaxDepth.
 */
#include "ethdata/rlp/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <tuple>

#include "ethcommon/types.h"
#include "ethdata/rlp/encode.h"
#include "ethdata/rlp/raw.h"
#include "ethdata/rlp/test_util.h"

namespace kiv::ethdata::rlp {
namespace {

using testing::B;
using testing::H;
using testing::TrickleReader;

using U16x2 = std::array<uint16_t, 2>;
using Bytes0 = std::array<uint8_t, 0>;
using Bytes1 = std::array<uint8_t, 1>;
using Bytes2 = std::array<uint8_t, 2>;
using Bytes4 = std::array<uint8_t, 4>;

// Gives "ok" on success, so a case that wrongly decodes shows up as a text mismatch rather than a
// crash on a missing error.
template <class T>
std::string DecErr(std::string_view hex) {
  T v{};
  auto r = DecodeBytes(B(hex), &v);
  return r ? "ok" : std::string(r.error().message());
}

TEST(DecodeBytes, WholeInput) {
  uint64_t v = 0;
  EXPECT_TRUE(DecodeBytes(B("0102"), &v).error().Is(ErrMoreThanOneValue));
  EXPECT_TRUE(DecodeBytes(B(""), &v).error().Is(ErrEOF));
  EXPECT_EQ(DecodeBytes(B(""), &v).error().message(), "EOF");
  EXPECT_TRUE(DecodeBytes<uint64_t>(B("05"), nullptr).error().Is(errDecodeIntoNil));
  // The head 82 announces two bytes, 04 00, which are 4 * 256 = 1024.
  ASSERT_TRUE(DecodeBytes(B("820400"), &v));
  EXPECT_EQ(v, 1024u);
}

TEST(DecodeBytes, ScalarErrors) {
  // 82 0100 is 256, one more than a uint8 holds. The integer is well formed, so the complaint is
  // about length, not form.
  EXPECT_EQ(DecErr<uint8_t>("820100"), "rlp: input string too long for uint8");
  // A byte below 0x80 is its own encoding, so 5 must be written 05; the head 81 before it is
  // refused. Likewise zero must be written 80, not 00, as the next case shows.
  EXPECT_EQ(DecErr<uint64_t>("8105"), "rlp: non-canonical size information for uint64");
  EXPECT_EQ(DecErr<uint64_t>("00"),
            "rlp: non-canonical integer (leading zero bytes) for uint64");
  EXPECT_EQ(DecErr<uint64_t>("c0"), "rlp: expected input string or byte for uint64");
  EXPECT_EQ(DecErr<bool>("02"), "rlp: invalid boolean value: 2");
  EXPECT_EQ(DecErr<std::string>("c0"), "rlp: expected input string or byte for string");
  EXPECT_EQ(DecErr<std::vector<uint64_t>>("80"), "rlp: expected input list for []uint64");
  EXPECT_EQ(DecErr<mpz_class>("820001"),
            "rlp: non-canonical integer (leading zero bytes) for *big.Int");
  // The head a1 is 0x80 + 33, and 66 hex digits make 33 bytes: one byte more than 256 bits can
  // hold.
  EXPECT_EQ(DecErr<math::uint256::Int>("a1" + std::string(66, '1')),
            "rlp: value too large for uint256");
  EXPECT_EQ(DecErr<int>("01"), "rlp: type int is not RLP-serializable");
}

TEST(DecodeBytes, ListsAndBytes) {
  // The targets start non-empty so that an empty input has to clear them, not merely leave them
  // alone.
  std::vector<uint64_t> list{7};
  ASSERT_TRUE(DecodeBytes(B("c0"), &list));
  EXPECT_TRUE(list.empty());
  std::vector<uint8_t> bytes{7};
  ASSERT_TRUE(DecodeBytes(B("80"), &bytes));
  EXPECT_TRUE(bytes.empty());
  // Surplus old elements are dropped.
  std::vector<uint64_t> five{1, 2, 3, 4, 5};
  ASSERT_TRUE(DecodeBytes(B("c20909"), &five));
  EXPECT_EQ(five, (std::vector<uint64_t>{9, 9}));
  std::string text;
  ASSERT_TRUE(DecodeBytes(B("83646f67"), &text));
  EXPECT_EQ(text, "dog");

  // A fixed array takes exactly its own count of elements: three are too many for [2] and one is
  // too few. A vector would take either.
  EXPECT_EQ(DecErr<U16x2>("c3010203"),
            "rlp: input list has too many elements for [2]uint16");
  EXPECT_EQ(DecErr<U16x2>("c101"),
            "rlp: input list has too few elements for [2]uint16");
  std::array<uint16_t, 2> two{};
  ASSERT_TRUE(DecodeBytes(B("c20102"), &two));
  EXPECT_EQ(two, (std::array<uint16_t, 2>{1, 2}));
}

// Arrays of bytes are read as strings, not as lists, and the length must match exactly. A lone
// byte such as 05 counts as a string of length one: too long for [0], too short for [2], right for
// [1].
TEST(DecodeBytes, ByteArrays) {
  EXPECT_EQ(DecErr<Bytes2>("83010203"),
            "rlp: input string too long for [2]uint8");
  EXPECT_EQ(DecErr<Bytes4>("83010203"),
            "rlp: input string too short for [4]uint8");
  EXPECT_EQ(DecErr<Bytes0>("05"), "rlp: input string too long for [0]uint8");
  EXPECT_EQ(DecErr<Bytes2>("05"), "rlp: input string too short for [2]uint8");
  EXPECT_EQ(DecErr<Bytes1>("8105"),
            "rlp: non-canonical size information for [1]uint8");
  EXPECT_EQ(DecErr<Bytes1>("c0"),
            "rlp: expected input string or byte for [1]uint8");
  std::array<uint8_t, 1> one{};
  ASSERT_TRUE(DecodeBytes(B("05"), &one));
  EXPECT_EQ(one[0], 0x05);
  ethcommon::Hash h;
  // The head a0 is 0x80 + 32, followed by 32 bytes of ee, so the last index, 31, is filled too.
  ASSERT_TRUE(DecodeBytes(B("a0" + std::string(64, 'e')), &h));
  EXPECT_EQ(h[31], 0xee);
}

struct AB {
  uint64_t A = 0;
  uint64_t B = 0;
  static constexpr auto Fields() { return std::tuple{Field("A", &AB::A), Field("B", &AB::B)}; }
};
struct ABOpt {
  uint64_t A = 0;
  uint64_t B = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &ABOpt::A), Field("B", &ABOpt::B, "optional")};
  }
};

TEST(DecodeBytes, Structs) {
  // c101 holds only A. Since B is not marked optional here, the list ends too early; ABOpt accepts
  // the same input below.
  EXPECT_EQ(DecErr<AB>("c101"), "rlp: too few elements for rlp.AB");
  EXPECT_EQ(DecErr<AB>("c3010203"), "rlp: input list has too many elements for rlp.AB");
  EXPECT_EQ(DecErr<AB>("01"), "rlp: expected input list for rlp.AB");
  // Both fields start at 5, so the zero found in B must have been written by the decoder.
  ABOpt v{5, 5};
  ASSERT_TRUE(DecodeBytes(B("c101"), &v));
  EXPECT_EQ(v.A, 1u);
  EXPECT_EQ(v.B, 0u);  // a missing optional field becomes zero
  // A reads 01, then B meets 00, a zero in the wrong form. The path names the field that failed,
  // not only the struct.
  EXPECT_EQ(DecErr<AB>("c20100"),
            "rlp: non-canonical integer (leading zero bytes) for uint64, decoding into "
            "(rlp.AB).B");
}

struct NilHash {
  std::optional<std::array<uint8_t, 32>> H;
  std::optional<mpz_class> Big;
  static constexpr auto Fields() {
    return std::tuple{Field("H", &NilHash::H, "nil"), Field("Big", &NilHash::Big, "nil")};
  }
};

TEST(DecodeBytes, NilPointers) {
  NilHash v;
  // H holds a value beforehand, which shows that the empty string 80 removes an existing target
  // under "nil".
  v.H.emplace();
  ASSERT_TRUE(DecodeBytes(B("c28080"), &v));
  EXPECT_FALSE(v.H);
  // A big integer pointer is never absent after decoding: 0x80 is zero.
  ASSERT_TRUE(v.Big);
  EXPECT_EQ(*v.Big, 0);
  // Here H gets c0, an empty list. A byte array is encoded as a string, so only 80 may stand for
  // its absence.
  EXPECT_EQ(DecErr<NilHash>("c2c080"),
            "rlp: wrong kind of empty value (got List, want String) for *[32]uint8, decoding "
            "into (rlp.NilHash).H");
  // Without "nil" an empty string does not fit a 32-byte array.
  std::optional<std::array<uint8_t, 32>> plain;
  EXPECT_EQ(DecodeBytes(B("80"), &plain).error().message(),
            "rlp: input string too short for [32]uint8");
  EXPECT_FALSE(plain);  // a new target is kept only when it decoded
  ASSERT_TRUE(DecodeBytes(B("a0" + std::string(64, '1')), &plain));
  EXPECT_EQ((*plain)[0], 0x11);
}

struct Items {
  std::vector<uint64_t> Items;
  static constexpr auto Fields() { return std::tuple{Field("Items", &Items::Items)}; }
};

TEST(DecodeBytes, ErrorPath) {
  // c3 opens the struct, c2 the Items list; its elements are 01 and 00, and the second, index 1,
  // is the bad one.
  EXPECT_EQ(DecErr<Items>("c3c20100"),
            "rlp: non-canonical integer (leading zero bytes) for uint64, decoding into "
            "(rlp.Items).Items[1]");
  // Stream::Decode adds the target type once, outermost.
  std::vector<Items> out;
  // The input above is wrapped in one more list, whose head c4 covers its four bytes. This adds
  // the piece [0] to the path.
  auto wrapped = B("c4c3c20100");
  BytesReader r(wrapped);
  Stream s(r, 0);
  EXPECT_EQ(s.Decode(&out).error().message(),
            "rlp: non-canonical integer (leading zero bytes) for uint64, decoding into "
            "([]rlp.Items)[0].Items[1]");
}

TEST(DecodeBytes, Dynamic) {
  Any v;
  // The list holds the string 01 and an empty list. With no static type to guide it, the decoder
  // picks byte vector or AnyList from each item's head.
  ASSERT_TRUE(DecodeBytes(B("c201c0"), &v));
  const AnyList* l = v.get<AnyList>();
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->size(), 2u);
  ASSERT_NE((*l)[0].get<std::vector<uint8_t>>(), nullptr);
  EXPECT_EQ(*(*l)[0].get<std::vector<uint8_t>>(), std::vector<uint8_t>{0x01});
  ASSERT_NE((*l)[1].get<AnyList>(), nullptr);
  EXPECT_TRUE((*l)[1].get<AnyList>()->empty());
  EXPECT_EQ(H(EncodeToBytes(v).value()), "c201c0");
  Any bad;
  EXPECT_TRUE(DecodeBytes(B("c28105"), &bad).error().Is(ErrCanonSize));
}

TEST(DecodeBytes, RawAndBig) {
  RawValue raw;
  // A raw value keeps its head along with its content, so the hex that comes out equals the hex
  // that went in.
  ASSERT_TRUE(DecodeBytes(B("c3820102"), &raw));
  EXPECT_EQ(H(raw), "c3820102");
  std::vector<RawValue> parts;
  ASSERT_TRUE(DecodeBytes(B("c40182ffff"), &parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(H(parts[1]), "82ffff");

  mpz_class big;
  // 89 is 0x80 + 9: a one followed by eight zero bytes is 2^64, the first value that no longer
  // fits in 64 bits.
  ASSERT_TRUE(DecodeBytes(B("89010000000000000000"), &big));
  EXPECT_EQ(big, mpz_class(1) << 64);
  std::unique_ptr<math::uint256::Int> z;
  ASSERT_TRUE(DecodeBytes(B("80"), &z));
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->IsZero());
  // The integer made for an absent pointer stays even when reading fails.
  std::unique_ptr<mpz_class> p;
  // 82 00ff has a leading zero byte, so the integer is refused after the pointer was filled.
  EXPECT_FALSE(DecodeBytes(B("8200ff"), &p));
  EXPECT_TRUE(p);
}

struct Chain {
  uint64_t V = 0;
  std::unique_ptr<Chain> Next;
  static constexpr auto Fields() {
    return std::tuple{Field("V", &Chain::V), Field("Next", &Chain::Next, "nil")};
  }
};

struct Tail {
  uint64_t A = 0;
  uint64_t hidden = 77;
  std::vector<std::string> Rest;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &Tail::A), Private("hidden", &Tail::hidden),
                      Field("Rest", &Tail::Rest, "tail")};
  }
};

TEST(DecodeBytes, SelfReferenceTailAndPrivate) {
  Chain c;
  // V is 1 and Next is the list [02, c0]. A struct is encoded as a list, so its absent pointer is
  // written c0 rather than 80.
  ASSERT_TRUE(DecodeBytes(B("c401c202c0"), &c));
  ASSERT_TRUE(c.Next);
  EXPECT_EQ(c.Next->V, 2u);
  EXPECT_FALSE(c.Next->Next);

  Tail t;
  // A takes 01 and the tail takes the remaining items, 61 ("a") and 82 6263 ("bc"), with no list
  // head of its own. The private field uses up no item, keeps 77, and is left out when encoding
  // again.
  ASSERT_TRUE(DecodeBytes(B("c5016182" "6263"), &t));
  EXPECT_EQ(t.A, 1u);
  EXPECT_EQ(t.Rest, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(t.hidden, 77u);
  EXPECT_EQ(H(EncodeToBytes(t).value()), "c5016182" "6263");
}

// Reads itself as a two-item list.
struct Pair {
  uint64_t a = 0, b = 0;
  // Both integers are read into locals first, so a failed read leaves a and b as they were.
  // ListEnd comes last, once both items have been taken.
  Result<void> DecodeRLP(Stream& s) {
    if (auto l = s.List(); !l) return Fail(l.error());
    auto x = s.Uint64();
    if (!x) return Fail(x.error());
    auto y = s.Uint64();
    if (!y) return Fail(y.error());
    a = *x;
    b = *y;
    return s.ListEnd();
  }
};

TEST(DecodeBytes, CustomDecoder) {
  std::vector<Pair> v;
  // The outer head c6 covers two lists of three bytes each, so DecodeRLP runs once per element.
  ASSERT_TRUE(DecodeBytes(B("c6c20102c20304"), &v));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].b, 4u);
  // Its errors come back as they are.
  EXPECT_TRUE(DecodeBytes(B("c3c20100"), &v).error().Is(ErrCanonInt));
}

TEST(Decode, FromReader) {
  // The 05 after the list is no error here: Decode takes one value from a source, whereas
  // DecodeBytes insists on the whole input.
  TrickleReader t(B("c3010203 05"), 2);
  std::vector<uint64_t> v;
  ASSERT_TRUE(Decode(t, &v));
  EXPECT_EQ(v, (std::vector<uint64_t>{1, 2, 3}));
  // Empty strings from a source of unknown length still consume their head.
  TrickleReader empties(B("c3808080"), 1);
  std::vector<std::vector<uint8_t>> three;
  ASSERT_TRUE(Decode(empties, &three));
  EXPECT_EQ(three.size(), 3u);
}

// Lists nested without bound are refused past MaxDepth; the limit itself
// decodes and encodes again.
TEST(Decode, DeepNestingRefused) {
  // Wraps an empty list depth - 1 times by putting a new head before the bytes so far; nest(2) is
  // c1 c0. Nine bytes hold the longest head: one byte plus an eight-byte length.
  auto nest = [](size_t depth) {
    std::vector<uint8_t> v{0xC0};
    for (size_t i = 1; i < depth; ++i) {
      uint8_t head[9];
      int n = puthead(head, 0xC0, 0xF7, v.size());
      v.insert(v.begin(), head, head + n);
    }
    return v;
  };
  Any ok;
  ASSERT_TRUE(DecodeBytes(nest(MaxDepth), &ok));
  EXPECT_EQ(EncodeToBytes(ok).value(), nest(MaxDepth));
  Any deep;
  EXPECT_TRUE(DecodeBytes(nest(100000), &deep).error().Is(ErrTooDeep));
  Chain c;
  std::vector<uint8_t> chain{0xC0};
  // Each pass turns the chain into [1, chain], starting from c0, the absent Next. This takes the
  // limit through a struct pointer rather than through dynamic lists.
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> item{0x01};
    item.insert(item.end(), chain.begin(), chain.end());
    uint8_t head[9];
    int n = puthead(head, 0xC0, 0xF7, item.size());
    chain.assign(head, head + n);
    chain.insert(chain.end(), item.begin(), item.end());
  }
  EXPECT_TRUE(DecodeBytes(chain, &c).error().Is(ErrTooDeep));
}

}  // namespace
}  // namespace kiv::ethdata::rlp
