/*
 * Pins the exact bytes of the JSON writer: string escaping, comma placement, and the multi-line
 * form made from the compact text. Most checks compare whole outputs, so a single misplaced blank
 * or comma fails them. The last test covers misuse, which ends the process instead of returning an
 * error.
 */
#include "jsonwriter/writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::jsonwriter {
namespace {

TEST(JSONQuoteString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The control-character case passes its length, since a plain literal would end at the zero
  // byte. DEL (0x7f) and the slash are not escaped.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // U+202A is not special
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                  // truncated sequence
      {"\xe2\x82", R"("\ufffd\ufffd")"},        // one replacement per bad byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},        // overlong
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD stays as it is
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteString(c.in), c.want) << c.want;
}

TEST(JSONWriter, CompactAndIndented) {
  Writer w;
  // Empty containers stand between filled members to show that closing one makes the next key
  // start with a comma. The unsigned number is the largest 64-bit value and must not turn
  // negative.
  w.BeginObject()
      .Key("s").String("x<y")
      .Key("b").Bool(true)
      .Key("n").Null()
      .Key("i").Int(-3)
      .Key("u").Uint(18446744073709551615u)
      .Key("empty").BeginObject().EndObject()
      .Key("none").BeginArray().EndArray()
      .Key("list").BeginArray().String("a").BeginObject().Key("k").Bool(false).EndObject().EndArray()
      .EndObject();
  EXPECT_EQ(w.Text(),
            R"({"s":"x\u003cy","b":true,"n":null,"i":-3,"u":18446744073709551615,)"
            R"("empty":{},"none":[],"list":["a",{"k":false}]})");
  EXPECT_EQ(Indent(w.Text(), "", "  "),
            "{\n"
            "  \"s\": \"x\\u003cy\",\n"
            "  \"b\": true,\n"
            "  \"n\": null,\n"
            "  \"i\": -3,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"k\": false\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JSONIndent, PrefixOnEveryLineButTheFirst) {
  // Punctuation inside strings, escaped quotes included, is left alone.
  std::string compact = R"({"a,b":["x:{\"y\"}]"],"c":[]})";
  // The prefix is four blanks and the indent two, so "a,b" at depth 1 has six blanks and its
  // element at depth 2 has eight. The closing brace at depth 0 has the prefix alone.
  EXPECT_EQ(Indent(compact, "    ", "  "),
            "{\n"
            "      \"a,b\": [\n"
            "        \"x:{\\\"y\\\"}]\"\n"
            "      ],\n"
            "      \"c\": []\n"
            "    }");
}

// With no container open, one scalar completes the document, so Text may be called straight away.
TEST(JSONWriter, TopLevelScalar) {
  Writer w;
  w.String("only");
  EXPECT_EQ(w.Text(), "\"only\"");
  EXPECT_EQ(Indent(w.Text(), "", "  "), "\"only\"");
}

// Each statement runs in a child process, so the panic does not end the test run; the second
// argument is matched against what the child writes to standard error.
TEST(JSONWriterDeathTest, Misuse) {
  EXPECT_DEATH({ Writer w; w.BeginObject().String("no key"); }, "without a key");
  EXPECT_DEATH({ Writer w; w.BeginArray(); (void)w.Text(); }, "not finished");
  EXPECT_DEATH({ Writer w; w.Bool(true).Bool(false); }, "after the top-level");
}

}  // namespace
}  // namespace kiv::jsonwriter
