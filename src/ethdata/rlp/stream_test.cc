/*
 * Feeds hand-written RLP bytes to Stream, Split and the head helpers and checks the value or the
 * exact error sentinel that comes back. Two kinds of source show two behaviours: BytesReader lets
 * a Stream opened with limit 0 refuse an oversized head at once, while TrickleReader hides its
 * length, so a shortage shows only when the bytes run out. List tests follow a fixed call order:
 * List, then the elements, then ListEnd. Where a Stream is used again, Reset comes before the next
 * read.
 */
#include "ethdata/rlp/stream.h"

#include <gtest/gtest.h>

#include <functional>

#include "ethdata/rlp/raw.h"
#include "ethdata/rlp/test_util.h"

namespace kiv::ethdata::rlp {
namespace {

using testing::B;
using testing::H;
using testing::TrickleReader;

// Repeats a hex pair, so Rep("01", 33) spells a 33-byte payload.
std::string Rep(std::string_view pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

// Each case reads one value of a limited in-memory input.
TEST(Stream, ScalarReads) {
  enum Op { Uint64, Bytes, Raw, BigInt, U256 };
  struct Case {
    std::string in;
    Op op;
    const Sentinel* err;  // null: success
    std::string want;     // hex of bytes, or the number in hex
  };
  // 0xa1 is 0x80 + 33, the head of a 33-byte string. That is one byte more than 256 bits can hold,
  // so the U256 read refuses it and the BigInt read accepts it.
  const std::string s33 = "a1" + Rep("01", 33);
  // The canonical rules behind the errors: zero is 80, not 00; a byte below 0x80 stands alone, so
  // 8105 is refused; sizes up to 55 use the short form, so b837 is refused; size bytes have no
  // leading zero, so b90040 is refused. Raw returns 8105 unchanged, without the single-byte check.
  const Case cases[] = {
      {"00", Uint64, &ErrCanonInt, ""},
      {"80", Uint64, nullptr, "0"},
      {"05", Uint64, nullptr, "5"},
      {"8105", Uint64, &ErrCanonSize, ""},
      {"8105", Bytes, &ErrCanonSize, ""},
      {"8105", Raw, nullptr, "8105"},
      {"820400", Uint64, nullptr, "400"},
      {"8200ff", Uint64, &ErrCanonInt, ""},
      {"b837" + Rep("aa", 55), Bytes, &ErrCanonSize, ""},
      {"b90040" + Rep("aa", 64), Bytes, &ErrCanonSize, ""},
      {"89" + Rep("01", 9), Uint64, &errUintOverflow, ""},
      {s33, U256, &errUint256Large, ""},
      {s33, BigInt, nullptr, Rep("01", 33)},
      {"a1" + std::string("00") + Rep("01", 32), BigInt, &ErrCanonInt, ""},
      {"00", BigInt, &ErrCanonInt, ""},
      {"8105", BigInt, &ErrCanonSize, ""},
      {"80", BigInt, nullptr, ""},
      {"7f", U256, nullptr, "7f"},
      {"a0" + Rep("ff", 32), U256, nullptr, Rep("ff", 32)},
      {"c0", Uint64, &ErrExpectedString, ""},
      {"c0", Bytes, &ErrExpectedString, ""},
      {"c3010203", Raw, nullptr, "c3010203"},
      {"b838" + Rep("aa", 56), Raw, nullptr, "b838" + Rep("aa", 56)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 16) + " op " + std::to_string(c.op));
    auto in = B(c.in);
    BytesReader r(in);
    Stream s(r, 0);
    // Starts as a failure, so a case whose switch arm assigned nothing cannot pass as a success or
    // match an expected sentinel.
    Result<std::string> got = Fail(Error::New("unset"));
    switch (c.op) {
      case Uint64:
        if (auto v = s.Uint64()) got = fmt::format("{:x}", *v); else got = Fail(v.error());
        break;
      case Bytes:
        if (auto v = s.Bytes()) got = H(*v); else got = Fail(v.error());
        break;
      case Raw:
        if (auto v = s.Raw()) got = H(*v); else got = Fail(v.error());
        break;
      case BigInt:
        if (auto v = s.BigInt()) {
          // Bits rounded up to bytes: 33 bytes of 01 are 257 bits, and (257 + 7) / 8 is 33.
          // mpz_sizeinbase reports 1 for zero, which would give a stray 00 byte, hence the sign
          // test below.
          std::vector<uint8_t> b((mpz_sizeinbase(v->get_mpz_t(), 2) + 7) / 8);
          mpz_export(b.data(), nullptr, 1, 1, 1, 0, v->get_mpz_t());
          got = sgn(*v) == 0 ? "" : H(b);
        } else {
          got = Fail(v.error());
        }
        break;
      case U256: {
        math::uint256::Int z;
        if (auto v = s.ReadUint256(z)) {
          // ByteLen leaves out leading zero bytes, so 0x7f comes back as "7f" and not as 32 padded
          // bytes.
          std::vector<uint8_t> b(static_cast<size_t>(z.ByteLen()));
          z.PutBytes(b);
          got = H(b);
        } else {
          got = Fail(v.error());
        }
        break;
      }
    }
    if (c.err != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*c.err)) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A declared size is compared with what is left in the enclosing list, or in the whole input at
// top level, as soon as the head is read. In the list, 8a announces 10 bytes where 2 remain; at
// top level it announces 10 where 4 remain.
TEST(Stream, SizesCheckedBeforeReading) {
  // Inside a list of 3 content bytes, a head announcing 10.
  auto in = B("c38a0102");
  BytesReader r(in);
  Stream s(r, 0);
  ASSERT_EQ(s.List().value(), 3u);
  auto k = s.Kind();
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().Is(ErrElemTooLarge));
  // The head error stays until a read clears it.
  EXPECT_TRUE(s.Kind().error().Is(ErrElemTooLarge));

  // A limited input of 5 bytes whose top-level head announces 10.
  auto in2 = B("8a01020304");
  BytesReader r2(in2);
  Stream s2(r2, 5);
  EXPECT_TRUE(s2.Kind().error().Is(ErrValueTooLarge));
  EXPECT_TRUE(s2.Bytes().error().Is(ErrValueTooLarge));
}

TEST(Stream, ListAccounting) {
  auto in = B("c20102");
  {
    BytesReader r(in);
    Stream s(r, 0);
    ASSERT_EQ(s.List().value(), 2u);
    EXPECT_TRUE(s.MoreDataInList());
    EXPECT_EQ(s.Uint64().value(), 1u);
    EXPECT_EQ(s.Uint64().value(), 2u);
    EXPECT_FALSE(s.MoreDataInList());
    // A finished list reports EOL until ListEnd leaves it; only then does the outer level
    // continue.
    EXPECT_TRUE(s.Kind().error().Is(EOL));
    EXPECT_TRUE(s.ListEnd());
    EXPECT_TRUE(s.ListEnd().error().Is(errNotInList));
  }
  {
    BytesReader r(in);
    Stream s(r, 0);
    ASSERT_TRUE(s.List());
    ASSERT_TRUE(s.Uint64());
    // One of the two content bytes is still unread, so the list cannot be closed yet.
    EXPECT_TRUE(s.ListEnd().error().Is(errNotAtEOL));
  }
  {
    // Nested lists charge the outer list once, on entry.
    auto nested = B("c4c20102 03");
    BytesReader r(nested);
    Stream s(r, 0);
    ASSERT_EQ(s.List().value(), 4u);
    ASSERT_EQ(s.List().value(), 2u);
    ASSERT_TRUE(s.Uint64());
    ASSERT_TRUE(s.Uint64());
    ASSERT_TRUE(s.ListEnd());
    EXPECT_EQ(s.Uint64().value(), 3u);
    EXPECT_TRUE(s.ListEnd());
    EXPECT_TRUE(s.Kind().error().Is(ErrEOF));
  }
}

TEST(Stream, EndOfInput) {
  // No head at top level is the clean end, from either kind of source.
  {
    std::vector<uint8_t> none;
    BytesReader r(none);
    Stream s(r, 0);
    EXPECT_TRUE(s.Kind().error().Is(ErrEOF));
    TrickleReader t(none, 1);
    s.Reset(t, 0);
    EXPECT_TRUE(s.Kind().error().Is(ErrEOF));
  }
  // A value cut off after its head.
  auto cut = B("830102");
  {
    // The source cannot tell its length, so the head 83 is accepted and the missing third byte is
    // noticed while reading the content.
    TrickleReader t(cut, 1);
    Stream s(t, 0);
    EXPECT_TRUE(s.Bytes().error().Is(ErrUnexpectedEOF));
  }
  {
    // The same bytes from a source of known length fail already at Kind, since 3 announced bytes
    // exceed the 2 left.
    BytesReader r(cut);
    Stream s(r, 0);
    EXPECT_TRUE(s.Kind().error().Is(ErrValueTooLarge));
  }
  // Inside a list a missing head is not the end of input.
  {
    // The list head promises 3 bytes that never arrive, so this is a truncated value and not a
    // clean end.
    TrickleReader t(B("c3"), 1);
    Stream s(t, 0);
    ASSERT_TRUE(s.List());
    EXPECT_TRUE(s.Kind().error().Is(ErrUnexpectedEOF));
  }
}

// Only 01 and 80, the encodings of 1 and 0, are booleans; another integer is reported with its
// value.
TEST(Stream, Bool) {
  for (auto [in, want] : {std::pair{"01", true}, std::pair{"80", false}}) {
    auto b = B(in);
    BytesReader r(b);
    Stream s(r, 0);
    EXPECT_EQ(s.Bool().value(), want);
  }
  auto b = B("02");
  BytesReader r(b);
  Stream s(r, 0);
  EXPECT_EQ(s.Bool().error().message(), "rlp: invalid boolean value: 2");
}

// The target's length is the required size: a 3-byte string fills three bytes, and a 2-byte target
// gives an error instead of a shortened copy.
TEST(Stream, ReadBytesWantsExactSize) {
  auto in = B("83010203");
  std::array<uint8_t, 3> three{};
  BytesReader r(in);
  Stream s(r, 0);
  ASSERT_TRUE(s.ReadBytes(three));
  EXPECT_EQ(three, (std::array<uint8_t, 3>{1, 2, 3}));
  BytesReader r2(in);
  s.Reset(r2, 0);
  std::array<uint8_t, 2> two{};
  EXPECT_EQ(s.ReadBytes(two).error().message(), "input value has wrong size 3, want 2");
}

// A source without a limit can declare any size: nothing of that size is
// allocated before the bytes actually arrive.
TEST(Stream, HugeDeclaredSizeFromUnlimitedSource) {
  // bf and ff announce eight size bytes for a string and a list. The size is 2^62 - 1, yet only
  // five content bytes follow.
  const char* heads[] = {"bf3fffffffffffffff", "ff3fffffffffffffff"};
  for (const char* head : heads) {
    auto in = B(std::string(head) + "0102030405");
    using Read = std::function<Result<void>(Stream&)>;
    // Reduces results of different value types to Result<void>, so that one table can hold all
    // three reads.
    auto drop = [](const auto& r) -> Result<void> {
      if (!r) return Fail(r.error());
      return {};
    };
    const Read reads[] = {
        [&](Stream& s) { return drop(s.Bytes()); },
        [&](Stream& s) { return drop(s.Raw()); },
        [&](Stream& s) { return drop(s.BigInt()); },
    };
    for (const auto& read : reads) {
      TrickleReader t(in, 3);
      Stream s(t, 0);
      auto r = read(s);
      ASSERT_FALSE(r);
      // Both errors are valid here: Bytes and BigInt refuse the list head by its kind, while Raw
      // accepts it and then runs out of input.
      EXPECT_TRUE(r.error().Is(ErrUnexpectedEOF) || r.error().Is(ErrExpectedString))
          << r.error().message();
    }
  }
  // A large value that does arrive is read whole.
  std::vector<uint8_t> big(300000, 0xab);
  // ba announces three size bytes, and 0x0493e0 is 300000. With at most 7000 bytes per read, the
  // value has to be put together from many pieces.
  std::vector<uint8_t> in = B("ba0493e0");
  in.insert(in.end(), big.begin(), big.end());
  TrickleReader t(in, 7000);
  Stream s(t, 0);
  EXPECT_EQ(s.Bytes().value(), big);
}

TEST(Stream, NestingIsBounded) {
  // Builds lists from the inside out, each round putting a head before what is there: depth 3
  // gives c0, then c1c0, then c2c1c0.
  auto nest = [](size_t depth) {
    std::vector<uint8_t> v{0xC0};
    for (size_t i = 1; i < depth; ++i) {
      uint8_t head[9];
      int n = puthead(head, 0xC0, 0xF7, v.size());
      v.insert(v.begin(), head, head + n);
    }
    return v;
  };
  auto ok = nest(MaxDepth);
  BytesReader r(ok);
  Stream s(r, 0);
  for (size_t i = 0; i < MaxDepth; ++i) ASSERT_TRUE(s.List()) << i;
  auto deep = nest(MaxDepth + 1);
  BytesReader r2(deep);
  s.Reset(r2, 0);
  // Starts as a success so that the loop is entered. The loop calls List at most MaxDepth + 1
  // times and stops at the first failure.
  Result<uint64_t> l = 0;
  for (size_t i = 0; i <= MaxDepth && l; ++i) l = s.List();
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Is(ErrTooDeep));
}

TEST(Stream, PooledStreamsAreReset) {
  auto a = B("c101");
  auto s = GetStream();
  BytesReader r(a);
  s->Reset(r, 0);
  ASSERT_TRUE(s->List());
  // The stream goes back with a list open and its element unread. Whichever stream GetStream
  // returns next must, after Reset, read 05 as a plain top-level value.
  PutStream(std::move(s));
  auto again = GetStream();
  auto b = B("05");
  BytesReader r2(b);
  again->Reset(r2, 0);
  EXPECT_EQ(again->Uint64().value(), 5u);
  PutStream(std::move(again));
}

TEST(Split, Items) {
  auto in = B("82010203");
  auto it = Split(in);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->kind, Kind::String);
  EXPECT_EQ(H({it->content.begin(), it->content.end()}), "0102");
  EXPECT_EQ(H({it->rest.begin(), it->rest.end()}), "03");

  struct Case {
    const char* in;
    const Sentinel* err;
  };
  // Form is checked before length: b801 lacks its content too, but a long head for size 1 is
  // already wrong. b900 needs two size bytes and has one, so its size cannot even be read.
  const Case bad[] = {
      {"8301", &ErrValueTooLarge},       {"", &ErrUnexpectedEOF},
      {"8105", &ErrCanonSize},           {"b801", &ErrCanonSize},
      {"b900", &ErrUnexpectedEOF},     {"f80100", &ErrCanonSize},
      {"b90040", &ErrCanonSize},
  };
  for (const auto& c : bad) {
    auto r = Split(B(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_TRUE(r.error().Is(*c.err)) << c.in << ": " << r.error().message();
  }

  // 0x80 is too large to stand for itself, so here the 81 head is required, unlike in 8105.
  auto str = B("8180");
  EXPECT_EQ(SplitString(str).value().content[0], 0x80);
  EXPECT_TRUE(SplitList(str).error().Is(ErrExpectedList));
  auto list = B("c20102ff");
  auto l = SplitList(list);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->content.size(), 2u);
  EXPECT_EQ(l->rest.size(), 1u);
  EXPECT_TRUE(SplitString(list).error().Is(ErrExpectedString));
  auto byte = B("7f");
  EXPECT_EQ(Split(byte)->kind, Kind::Byte);
  EXPECT_EQ(Split(byte)->content[0], 0x7f);
  // The four values are 01, 02, the empty list c0 and the string 820304.
  EXPECT_EQ(CountValues(B("0102c0820304")).value(), 4);
}

TEST(Kind, Text) {
  EXPECT_EQ(KindString(Kind::Byte), "Byte");
  EXPECT_EQ(KindString(Kind::String), "String");
  EXPECT_EQ(KindString(Kind::List), "List");
  EXPECT_EQ(KindString(static_cast<Kind>(5)), "Unknown(5)");
}

// Zero has no significant bytes, so intsize gives 0, but putint still writes one byte. The head
// grows at 56, where the short form ends. For 1024, 0xB7 + 2 size bytes gives b9, followed by
// 0400.
TEST(Heads, Sizes) {
  EXPECT_EQ(intsize(0), 0);
  EXPECT_EQ(intsize(255), 1);
  EXPECT_EQ(intsize(256), 2);
  EXPECT_EQ(intsize(~uint64_t{0}), 8);
  EXPECT_EQ(headsize(55), 1);
  EXPECT_EQ(headsize(56), 2);
  uint8_t b[9];
  EXPECT_EQ(putint(b, 0), 1);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(puthead(b, 0x80, 0xB7, 1024), 3);
  EXPECT_EQ(H({b, b + 3}), "b90400");
}

}  // namespace
}  // namespace kiv::ethdata::rlp
