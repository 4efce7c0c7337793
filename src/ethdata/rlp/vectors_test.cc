// The examples of the RLP definition, and vectors made with an independent
// implementation (testing/vectors/rlp).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ethdata/rlp/rlp.h"
#include "ethdata/rlp/test_util.h"

namespace kiv::ethdata::rlp {
namespace {

using testing::B;
using testing::H;
using testing::TrickleReader;

std::vector<uint8_t> Str(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Vectors, DefinitionExamples) {
  struct Case {
    const char* name;
    Any value;
    const char* want;
  };
  // A short item starts with 80 plus its length, or c0 plus the payload length for a list: dog
  // gives 83, and two 4-byte items give c8. The lorem text has 56 bytes, one more than the short
  // form can hold, so b8 announces one length byte, 38. Integer 0 is the empty string 80, while
  // the byte 00 stands for itself.
  const Case cases[] = {
      {"dog", Str("dog"), "83646f67"},
      {"cat dog", AnyList{Str("cat"), Str("dog")}, "c88363617483646f67"},
      {"empty string", Str(""), "80"},
      {"empty list", AnyList{}, "c0"},
      {"integer 0", uint64_t{0}, "80"},
      {"encoded integer 0", std::vector<uint8_t>{0x00}, "00"},
      {"integer 15", uint64_t{15}, "0f"},
      {"integer 1024", uint64_t{1024}, "820400"},
      {"three", AnyList{AnyList{}, AnyList{AnyList{}}, AnyList{AnyList{}, AnyList{AnyList{}}}},
       "c7c0c1c0c3c0c1c0"},
      {"lorem", Str("Lorem ipsum dolor sit amet, consectetur adipisicing elit"),
       "b8384c6f72656d20697073756d20646f6c6f722073697420616d65742c20636f6e7365637465747572"
       "206164697069736963696e6720656c6974"},
  };
  for (const auto& c : cases) {
    auto got = EncodeToBytes(c.value);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(H(*got), c.want) << c.name;
    // Reading back gives the same encoding again.
    Any back;
    ASSERT_TRUE(DecodeBytes(*got, &back)) << c.name;
    // The encoding does not mark integers, so 1024 comes back as the bytes 04 00 and not as a
    // number. Comparing the encodings avoids that difference.
    EXPECT_EQ(H(EncodeToBytes(back).value()), c.want) << c.name;
  }
  uint64_t n = 0;
  ASSERT_TRUE(DecodeBytes(B("820400"), &n));
  EXPECT_EQ(n, 1024u);
}

// If the file cannot be opened the text is empty and parse throws, so the tests cannot pass
// without their vectors.
nlohmann::json Load() {
  std::ifstream f(KIV_RLP_VECTORS);
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(ss.str());
}

const nlohmann::json& Doc() {
  // A static local is built on first use and then shared, so the file is parsed once for the tests
  // that need it.
  static const nlohmann::json doc = Load();
  return doc;
}

// A JSON string holds the hex of a byte string; a node of another type is walked as a list, each
// element recursively.
Any FromJSON(const nlohmann::json& j) {
  if (j.is_string()) return B(j.get<std::string>());
  AnyList l;
  for (const auto& e : j) l.push_back(FromJSON(e));
  return l;
}

// Compares a decoded value with its JSON tree.
::testing::AssertionResult Same(const Any& v, const nlohmann::json& j) {
  if (j.is_string()) {
    // The typed get gives null when the value holds another type, so a wrong shape is reported
    // apart from wrong bytes.
    const auto* b = v.get<std::vector<uint8_t>>();
    if (b == nullptr) return ::testing::AssertionFailure() << "want a string";
    if (H(*b) != j.get<std::string>()) return ::testing::AssertionFailure() << "bytes differ";
    return ::testing::AssertionSuccess();
  }
  const auto* l = v.get<AnyList>();
  if (l == nullptr) return ::testing::AssertionFailure() << "want a list";
  // Equal sizes are settled first, which keeps the index below in range on both sides.
  if (l->size() != j.size()) return ::testing::AssertionFailure() << "list sizes differ";
  for (size_t i = 0; i < l->size(); ++i) {
    // Each level adds its index on the way out, so the path reads from the inside: "at [1] at [0]"
    // is item 1 of item 0.
    if (auto r = Same((*l)[i], j[i]); !r) return r << " at [" << i << "]";
  }
  return ::testing::AssertionSuccess();
}

// Walks an encoding with the split functions alone.
::testing::AssertionResult SplitWalk(std::span<const uint8_t> b, const nlohmann::json& j) {
  auto it = Split(b);
  if (!it) return ::testing::AssertionFailure() << it.error().message();
  // At each level the bytes must be exactly one item, header included, with nothing after it.
  if (!it->rest.empty()) return ::testing::AssertionFailure() << "bytes left";
  if (j.is_string()) {
    if (it->kind == Kind::List) return ::testing::AssertionFailure() << "want a string";
    std::vector<uint8_t> c(it->content.begin(), it->content.end());
    if (H(c) != j.get<std::string>()) return ::testing::AssertionFailure() << "bytes differ";
    return ::testing::AssertionSuccess();
  }
  if (it->kind != Kind::List) return ::testing::AssertionFailure() << "want a list";
  auto content = it->content;
  for (const auto& e : j) {
    auto item = Split(content);
    if (!item) return ::testing::AssertionFailure() << item.error().message();
    // The bytes taken by the first item, header included. For the content 83636174 83646f67, 8
    // bytes less the 4 in rest give n = 4, and those four go to the recursive call, which splits
    // off the header itself.
    size_t n = content.size() - item->rest.size();
    if (auto r = SplitWalk(content.first(n), e); !r) return r;
    content = item->rest;
  }
  if (!content.empty()) return ::testing::AssertionFailure() << "items left";
  return ::testing::AssertionSuccess();
}

TEST(Vectors, Trees) {
  const auto& valid = Doc().at("valid");
  // Guards against a cut-down vector file, with which the loop would pass while checking little.
  ASSERT_GT(valid.size(), 100u);
  for (const auto& v : valid) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    const auto want = v.at("encoded").get<std::string>();
    auto got = EncodeToBytes(FromJSON(v.at("value")));
    ASSERT_TRUE(got);
    EXPECT_EQ(H(*got), want);
    Any back;
    ASSERT_TRUE(DecodeBytes(*got, &back));
    EXPECT_TRUE(Same(back, v.at("value")));
    EXPECT_TRUE(SplitWalk(*got, v.at("value")));
    // The same through a source of unknown length, a few bytes at a time.
    TrickleReader t(*got, 5);
    Any streamed;
    ASSERT_TRUE(Decode(t, &streamed));
    EXPECT_TRUE(Same(streamed, v.at("value")));
  }
}

TEST(Vectors, Integers) {
  for (const auto& v : Doc().at("integers")) {
    const auto text = v.at("value").get<std::string>();
    SCOPED_TRACE(text);
    const auto want = v.at("encoded").get<std::string>();
    mpz_class n(text, 10);
    EXPECT_EQ(H(EncodeToBytes(n).value()), want);
    mpz_class back;
    ASSERT_TRUE(DecodeBytes(B(want), &back));
    EXPECT_EQ(back, n);
    // get_ui would return just the low bits of a larger number, so the 64-bit check runs only for
    // values that fit an unsigned long.
    if (n.fits_ulong_p()) {
      uint64_t u = n.get_ui();
      EXPECT_EQ(H(EncodeToBytes(u).value()), want);
      uint64_t ub = 0;
      ASSERT_TRUE(DecodeBytes(B(want), &ub));
      EXPECT_EQ(ub, u);
    }
    math::uint256::Int z;
    // Decoded before it is known whether the number fits: FromBig then decides which outcome is
    // right, the same value or a failure.
    auto r = DecodeBytes(B(want), &z);
    if (auto fits = math::uint256::Int::FromBig(n)) {
      EXPECT_EQ(H(EncodeToBytes(*fits).value()), want);
      ASSERT_TRUE(r);
      EXPECT_EQ(z, *fits);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

TEST(Vectors, AcceptedAndRejectedInputs) {
  const auto& inputs = Doc().at("inputs");
  size_t rejected = 0;
  for (const auto& v : inputs) {
    const auto in = v.at("encoded").get<std::string>();
    // Only the first 40 hex digits name the case, to keep failure output short for long inputs.
    SCOPED_TRACE(in.substr(0, 40));
    Any got;
    auto r = DecodeBytes(B(in), &got);
    if (v.at("rejected").get<bool>()) {
      ++rejected;
      EXPECT_FALSE(r);
      EXPECT_FALSE(Split(B(in)) && Split(B(in))->rest.empty() &&
                   EncodeToBytes(got).has_value() && r.has_value());
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(Same(got, v.at("value")));
      // An accepted input must encode back to the very same bytes, so a second spelling of the
      // same value cannot slip through as accepted.
      EXPECT_EQ(H(EncodeToBytes(got).value()), in);
    }
  }
  // Makes sure that the rejecting branch was really exercised.
  EXPECT_GT(rejected, 100u);
}

}  // namespace
}  // namespace kiv::ethdata::rlp
