/*
 * Checks the in-place JSON reader in two ways: against the JSON library's own parser, and against
 * fixed texts, decoded strings and error messages. For the comparison, each parsed value is
 * rebuilt as a library tree by walking it recursively, so the walks and the scalar accessors are
 * tested together with the parser. The remaining tests cover what a tree can't show: where a value
 * lies in the input, lookup by name, early stop of a walk, trailing data and the depth limit.
 * Values point into the parsed text, so each text here outlives the values read from it.
 */
#include "jsonreader/reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::jsonreader {
namespace {

using nlohmann::json;

// The value as the JSON library would hold it, built from the walk.
json Tree(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.Bool();
    // The raw digits go through the library, so it alone picks signed, unsigned or double, and
    // both sides of the comparison use the same number type.
    case Kind::Number: return json::parse(v.raw());
    case Kind::String: return v.Str();
    case Kind::Array: {
      json a = json::array();
      EXPECT_TRUE(v.Elements([&](const Value& e) -> Result<void> {
        a.push_back(Tree(e));
        return {};
      }));
      return a;
    }
    case Kind::Object: {
      json o = json::object();
      EXPECT_TRUE(v.Members([&](std::string_view name, const Value& e) -> Result<void> {
        // Assignment overwrites, so a repeated name keeps its last value, as in the library:
        // {"a":1,"a":2} ends with a = 2.
        o[std::string(name)] = Tree(e);
        return {};
      }));
      return o;
    }
  }
  return nullptr;
}

// Every input is read both here and by the library's own reader (which also
// stops after the first value); the two agree.
TEST(ParseValueTest, AgreesWithTheLibraryReader) {
  // The integers sit on both sides of the 64-bit limits: 18446744073709551615 is the largest
  // unsigned value, and one more has to become a double. "01" reads as 0 and stops before the 1,
  // because only the first value counts.
  const char* inputs[] = {
      "0", "-0", "12", "-12", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "1.5", "-1.25e-3", "1E+2", "1e-400",
      "true", "false", "null", R"("")", R"("abc")", R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u00e9\u20ac\ud83d\ude00")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      R"({"a":1,"b":[true,null,{"c":"d"}],"a":2})", "[]", "{}", " [1 , 2 ] trailing",
      R"({"result":{"utxos":["0x00","0x01"]}}{"x")", "01", R"({"a\u0062":[{},[[]],"]}"]})",
  };
  for (const char* in : inputs) {
    auto got = ParseValue(in);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    json want;
    std::istringstream ss(in);
    ss >> want;
    EXPECT_EQ(Tree(*got), want) << in;
  }
}

// Compares whole messages, offsets included. Offsets count bytes from zero: in [1 2] the 2 stands
// at offset 3. Input that ends early reports its length, as "[1," does with 3, while a bad literal
// such as "tru" reports its start.
TEST(ParseValueTest, Refuses) {
  struct Case {
    const char* in;
    const char* err;
  };
  const Case cases[] = {
      {"", "invalid JSON: unexpected end of input at offset 0"},
      {" ", "invalid JSON: unexpected end of input at offset 1"},
      {"{", "invalid JSON: expected member name at offset 1"},
      {"[1,", "invalid JSON: unexpected end of input at offset 3"},
      {"[1 2]", "invalid JSON: expected ',' or ']' at offset 3"},
      {R"({"a" 1})", "invalid JSON: expected ':' at offset 5"},
      {R"({a:1})", "invalid JSON: expected member name at offset 1"},
      {"1.", "invalid JSON: invalid number at offset 2"},
      {".5", "invalid JSON: invalid value at offset 0"},
      {"-", "invalid JSON: invalid value at offset 1"},
      {"1e", "invalid JSON: invalid number at offset 2"},
      {"+1", "invalid JSON: invalid value at offset 0"},
      {"tru", "invalid JSON: invalid literal at offset 0"},
      {"NaN", "invalid JSON: invalid value at offset 0"},
      {R"("abc)", "invalid JSON: unterminated string at offset 4"},
      {"\"a\x01\"", "invalid JSON: control character in string at offset 2"},
      {R"("\x")", "invalid JSON: invalid escape at offset 3"},
      {R"("\u12xy")", "invalid JSON: invalid \\u escape at offset 3"},
      {R"("\u12)", "invalid JSON: truncated \\u escape at offset 3"},
      {"[1,]", "invalid JSON: invalid value at offset 3"},
      {R"({"a":1,})", "invalid JSON: expected member name at offset 7"},
      {R"({"a":1]})", "invalid JSON: expected ',' or '}' at offset 6"},
  };
  for (const auto& c : cases) {
    auto got = ParseValue(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message(), c.err) << c.in;
  }
}

// Strings decode as Go-style readers decode them: a byte outside valid UTF-8
// and a surrogate escape without its partner each become U+FFFD.
TEST(ParseValueTest, ReplacesWhatIsNotUTF8) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\"a\xff" "b\"", "a\xef\xbf\xbd" "b"},
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},            // overlong
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},             // cut short
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    auto got = ParseValue(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->Str(), c.want) << c.in;
  }
  // Member names decode the same way.
  auto obj = ParseValue("{\"k\xff\":1}");
  ASSERT_TRUE(obj);
  EXPECT_TRUE(obj->Find("k\xef\xbf\xbd"));
}

TEST(ParseValueTest, ValuesInPlace) {
  const std::string text = R"(  {"a" : 1, "b":{"x":[1,"]"]} ,"a":"two", "c\u0064":null}  tail)";
  auto v = ParseValue(text);
  ASSERT_TRUE(v);
  // Two blanks come before the value and two before "tail", so its length is the position of
  // "tail" minus 4. The second check shows that raw() is a view into the text and not a copy.
  EXPECT_EQ(v->raw(), text.substr(2, text.find("tail") - 4));
  EXPECT_EQ(v->raw().data(), text.data() + 2);

  auto a = v->Find("a");  // the last of a repeated name
  ASSERT_TRUE(a);
  // raw() keeps the quotes; Str(), used further down, gives the decoded text without them.
  EXPECT_EQ(a->raw(), R"("two")");
  EXPECT_EQ(a->TypeName(), "string");
  EXPECT_FALSE(v->Find("x"));  // only the object's own members
  ASSERT_TRUE(v->Find("cd"));
  EXPECT_TRUE(v->Find("cd")->is_null());

  const std::string_view names[] = {"b", "a", "zz"};
  std::optional<Value> found[3];
  // Results go into the slots by the order of the names asked for, not by their order in the text.
  // A name that is absent leaves its slot empty, and "a" again gives the last of its two values.
  v->FindAll(names, found);
  ASSERT_TRUE(found[0] && found[1]);
  EXPECT_FALSE(found[2]);
  EXPECT_EQ(found[0]->raw(), R"({"x":[1,"]"]})");
  EXPECT_EQ(found[1]->Str(), "two");

  std::vector<std::string> elems;
  auto list = found[0]->Find("x");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->Elements([&](const Value& e) -> Result<void> {
    elems.emplace_back(e.raw());
    return {};
  }));
  // The bracket inside the string "]" must not end the array.
  EXPECT_EQ(elems, (std::vector<std::string>{"1", R"("]")"}));

  // A walk stops at the callback's first error.
  int seen = 0;
  auto stopped = v->Members([&](std::string_view, const Value&) -> Result<void> {
    // The second member fails although more follow, so a count of 2 proves that the walk went no
    // further.
    if (++seen == 2) return Fail(Error::New("stop"));
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stop");
  EXPECT_EQ(seen, 2);
}

// Unlike ParseValue, which leaves trailing text alone, ParseDocument takes only blanks after the
// value. In "{} {}" the second brace pair starts at offset 3, which is the offset reported.
TEST(ParseValueTest, Document) {
  EXPECT_TRUE(ParseDocument(" {\"a\":1}\n"));
  auto two = ParseDocument("{} {}");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "invalid JSON: unexpected data after the value at offset 3");
  EXPECT_FALSE(ParseDocument(""));
}

// The limit is inclusive: ten open brackets pass with a limit of 10, and the eleventh, at offset
// 10, is refused.
TEST(ParseValueTest, NestingLimit) {
  std::string ok = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(ParseValue(ok, 10));
  std::string deep = std::string(11, '[') + std::string(11, ']');
  auto r = ParseValue(deep, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid JSON: nested too deeply at offset 10");
  // About a million open brackets under the default limit must end in an error, not in a stack
  // overflow.
  std::string huge(1 << 20, '[');
  EXPECT_FALSE(ParseValue(huge));
}

}  // namespace
}  // namespace kiv::jsonreader
