/*
 * Tests the type registry through encoding and decoding alone: structs with bad or unusual field
 * tags must give an exact error text both ways, and well-formed ones must leave a known number of
 * entries behind. Entries are never dropped, so a count takes in whatever else the same process
 * has built for that type.
 */
#include "ethdata/rlp/typecache.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "ethdata/rlp/decode.h"
#include "ethdata/rlp/encode.h"
#include "ethdata/rlp/test_util.h"

namespace kiv::ethdata::rlp {
namespace {

using testing::B;
using testing::H;

struct UnknownTag {
  uint64_t A = 0;
  static constexpr auto Fields() { return std::tuple{Field("A", &UnknownTag::A, "foo")}; }
};
struct TailNotLast {
  std::vector<uint64_t> A;
  uint64_t B = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &TailNotLast::A, "tail"), Field("B", &TailNotLast::B)};
  }
};
struct TailNotSlice {
  uint64_t A = 0;
  static constexpr auto Fields() { return std::tuple{Field("A", &TailNotSlice::A, "tail")}; }
};
struct NilNotPointer {
  uint64_t A = 0;
  static constexpr auto Fields() { return std::tuple{Field("A", &NilNotPointer::A, "nil")}; }
};
struct OptionalThenRequired {
  uint64_t A = 0, B = 0, C = 0, P = 0, I = 0, D = 0;
  static constexpr auto Fields() {
    using S = OptionalThenRequired;
    return std::tuple{Field("A", &S::A),           Field("B", &S::B),
                      Field("C", &S::C, "optional"), Private("p", &S::P),
                      Field("I", &S::I, "-"),        Field("D", &S::D)};
  }
};
// The blanks around the tags test that each tag is trimmed before it is matched. Of two tags that
// exclude each other the later one is blamed: tail here, optional in TailOptional.
struct OptionalTail {
  std::vector<uint64_t> A;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &OptionalTail::A, " optional , tail ")};
  }
};
struct TailOptional {
  std::vector<uint64_t> A;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &TailOptional::A, "tail,optional")};
  }
};

// Its own field has no tags, so the failure can only come from the entry of the field's type.
struct Outer {
  UnknownTag U;
  static constexpr auto Fields() { return std::tuple{Field("U", &Outer::U)}; }
};

template <class T>
void ExpectBothFail(const std::string& want) {
  T v{};
  auto e = EncodeToBytes(v);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), want);
  // c0 is a well-formed empty list, so the bytes are not at fault; comparing the text shows that
  // the type was refused. The two directions keep separate errors in an entry, hence both are
  // tried.
  auto d = DecodeBytes(B("c0"), &v);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), want);
}

TEST(Tags, Errors) {
  ExpectBothFail<UnknownTag>(R"(rlp: invalid struct tag "foo" for rlp.UnknownTag.A (unknown tag))");
  ExpectBothFail<TailNotLast>(
      R"(rlp: invalid struct tag "tail" for rlp.TailNotLast.A (must be on last field))");
  ExpectBothFail<TailNotSlice>(
      R"(rlp: invalid struct tag "tail" for rlp.TailNotSlice.A (field type is not slice))");
  ExpectBothFail<NilNotPointer>(
      R"(rlp: invalid struct tag "nil" for rlp.NilNotPointer.A (field is not a pointer))");
  ExpectBothFail<OptionalThenRequired>(
      R"(rlp: invalid struct tag "" for rlp.OptionalThenRequired.D (must be optional because preceding field "C" is optional))");
  ExpectBothFail<OptionalTail>(
      R"(rlp: invalid struct tag "tail" for rlp.OptionalTail.A (also has "optional" tag))");
  ExpectBothFail<TailOptional>(
      R"(rlp: invalid struct tag "optional" for rlp.TailOptional.A (also has "tail" tag))");
  // Used inside another struct, the field's failure is named too.
  EXPECT_EQ(EncodeToBytes(Outer{}).error().message(),
            R"(rlp: invalid struct tag "foo" for rlp.UnknownTag.A (unknown tag) (struct field rlp.Outer.U))");
}

// Kids and Next both lead back to Node while its own entry is still being built, once through a
// list and once through a pointer.
struct Node {
  uint64_t V = 0;
  std::vector<Node> Kids;
  std::unique_ptr<Node> Next;
  static constexpr auto Fields() {
    return std::tuple{Field("V", &Node::V), Field("Kids", &Node::Kids),
                      Field("Next", &Node::Next, "nil")};
  }
};

TEST(TypeCache, SelfReferenceBuiltOnce) {
  Node n{1, {}, nullptr};
  n.Kids.push_back(Node{2, {}, nullptr});
  n.Next = std::make_unique<Node>(Node{3, {}, nullptr});
  auto b = EncodeToBytes(n);
  ASSERT_TRUE(b);
  // ca opens 10 bytes: 01 is V, c4 c3 02 c0 c0 is Kids with one node, and c3 03 c0 c0 is Next. In
  // the inner nodes the first c0 is the empty Kids and the second the absent Next.
  EXPECT_EQ(H(*b), "ca01c4c302c0c0c303c0c0");
  Node back;
  ASSERT_TRUE(DecodeBytes(*b, &back));
  EXPECT_EQ(back.Kids.at(0).V, 2u);
  EXPECT_EQ(back.Next->V, 3u);
  EXPECT_FALSE(back.Next->Next);
  EXPECT_EQ(typeCacheEntries(TypeOf<Node>()), 1u);
  EXPECT_EQ(typeCacheEntries(TypeOf<std::vector<Node>>()), 1u);
}

struct PlainAndNil {
  std::optional<uint64_t> A;
  std::optional<uint64_t> B;
  static constexpr auto Fields() {
    return std::tuple{Field("A", &PlainAndNil::A), Field("B", &PlainAndNil::B, "nil")};
  }
};

TEST(TypeCache, TagsArePartOfTheKey) {
  // A asks for the type with empty tags and B for the same type with nil, so one encoding builds
  // two entries.
  ASSERT_TRUE(EncodeToBytes(PlainAndNil{}));
  EXPECT_EQ(typeCacheEntries(TypeOf<std::optional<uint64_t>>()), 2u);
}

// Each N makes a distinct type, which gives every run a type with no entry yet.
template <int N>
struct Fresh {
  uint64_t A = N;
  std::vector<std::string> B{"x"};
  static constexpr auto Fields() { return std::tuple{Field("A", &Fresh::A), Field("B", &Fresh::B)}; }
};

TEST(TypeCache, ConcurrentFirstUse) {
  // Several new types, each first used by many threads at once.
  auto run = [](auto value) {
    using T = decltype(value);
    std::vector<std::thread> threads;
    std::vector<std::string> got(8);
    for (size_t i = 0; i < got.size(); ++i) {
      // i is captured by value because the loop goes on changing it. Each thread writes only its
      // own element of got, which is never resized, so no lock is needed; a failure leaves the
      // element empty.
      threads.emplace_back([&, i] {
        auto b = EncodeToBytes(T{});
        T back;
        if (b && DecodeBytes(*b, &back)) got[i] = H(*b);
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_FALSE(got[0].empty());
    EXPECT_EQ(typeCacheEntries(TypeOf<T>()), 1u);
  };
  run(Fresh<1>{});
  run(Fresh<2>{});
  run(Fresh<3>{});
}

}  // namespace
}  // namespace kiv::ethdata::rlp
