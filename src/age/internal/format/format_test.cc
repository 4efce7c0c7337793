/*
 * Checks the header format by writing and parsing it in memory, together with the b64 codec and
 * the buffered line reader beneath it. The format tests build header text by hand or with Marshal,
 * feed it to Parse and compare fields, payload bytes or exact error messages. The payload test
 * repeats the parse through three kinds of reader, since Parse builds a different payload reader
 * for each. The limit tests derive their inputs from the constants in the header, but the expected
 * messages spell the numbers out.
 */
#include "age/internal/format/format.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::age::internal::format {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string MarshalStanza(const Stanza& s) {
  std::vector<uint8_t> out;
  VectorWriter w(out);
  EXPECT_TRUE(s.Marshal(w));
  return Str(out);
}

const std::string kMAC = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 32 zero bytes

std::string WithFooter(std::string stanzas) {
  return std::string(Intro) + stanzas + "--- " + kMAC + "\n";
}

// The returned header owns copies of its fields and may outlive `text`. The payload is a view into
// `text`, so callers that pass a temporary must look at the header alone.
Result<Parsed> ParseText(const std::string& text) {
  SpanReader r(Bytes(text));
  return Parse(r);
}

TEST(FormatTest, StanzaBodyLines) {
  struct Case {
    size_t body;
    std::vector<size_t> lines;  // lengths of the body lines
  };
  // The sizes surround the 48 bytes that fill a line. 47 bytes make 63 characters, 48 make 64 and
  // need an empty closing line, and 49 spill one byte, or two characters, onto the next. 100 bytes
  // are two full lines and 4 bytes, which encode to 6 characters.
  for (const Case& c : std::vector<Case>{{0, {0}}, {1, {2}}, {47, {63}}, {48, {64, 0}},
                                         {49, {64, 2}}, {96, {64, 64, 0}}, {100, {64, 64, 6}}}) {
    Stanza s{"X25519", {"arg"}, std::vector<uint8_t>(c.body, 0xAB)};
    std::string text = MarshalStanza(s);
    std::string expect = "-> X25519 arg\n";
    ASSERT_TRUE(text.starts_with(expect)) << c.body;
    std::string rest = text.substr(expect.size());
    std::vector<size_t> lines;
    size_t pos = 0;
    while (pos < rest.size()) {
      size_t lf = rest.find('\n', pos);
      // Fails if the last line lacks its LF, so the final length in the list is that of a
      // terminated line.
      ASSERT_NE(lf, std::string::npos);
      lines.push_back(lf - pos);
      pos = lf + 1;
    }
    EXPECT_EQ(lines, c.lines) << c.body;

    // And it reads back.
    auto p = ParseText(WithFooter(text));
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_EQ(p->header.Recipients.size(), 1u);
    EXPECT_EQ(p->header.Recipients[0].Type, "X25519");
    EXPECT_EQ(p->header.Recipients[0].Args, std::vector<std::string>{"arg"});
    // The body length alone tells the parser where the stanza ends, so this also shows that the
    // closing line was neither missed nor taken for data.
    EXPECT_EQ(p->header.Recipients[0].Body, s.Body);
  }
}

TEST(FormatTest, HeaderRoundTripAndPayloadReadAhead) {
  Header h;
  h.Recipients.push_back({"a", {}, {1, 2, 3}});
  h.Recipients.push_back({"b", {"x", "y"}, std::vector<uint8_t>(200, 9)});
  h.MAC.assign(32, 7);
  std::vector<uint8_t> file;
  VectorWriter w(file);
  ASSERT_TRUE(h.Marshal(w));
  std::vector<uint8_t> without;
  VectorWriter w2(without);
  ASSERT_TRUE(h.MarshalWithoutMAC(w2));
  // The MAC covers the shorter text, so it has to be an exact prefix of the full header and stop
  // at the dashes, before the space.
  EXPECT_TRUE(Str(file).starts_with(Str(without)));
  EXPECT_TRUE(Str(without).ends_with("\n---"));
  // A payload larger than the parse buffer follows the header.
  std::string payload(10000, 'p');
  // Neighbouring values differ and the pattern repeats after 256 bytes, so a payload that starts a
  // few bytes early or late does not compare equal.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  file.insert(file.end(), payload.begin(), payload.end());

  // First path: input in memory, where the payload becomes a SpanReader at the header's end.
  SpanReader r(file);
  auto p = Parse(r);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->header.MAC, h.MAC);
  ASSERT_EQ(p->header.Recipients.size(), 2u);
  EXPECT_EQ(p->header.Recipients[1].Args, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(p->header.Recipients[1].Body, h.Recipients[1].Body);
  std::string got(payload.size(), 0);
  ASSERT_TRUE(ReadFull(*p->payload, {reinterpret_cast<uint8_t*>(got.data()), got.size()}));
  EXPECT_EQ(got, payload);
  uint8_t one;
  // With all 10000 bytes taken, one more read must report the end; a leftover byte would mean that
  // the payload began too early.
  EXPECT_TRUE(Is(p->payload->Read({&one, 1}).error(), ErrEOF));

  // Through a reader that is neither: the read-ahead comes first.
  class Opaque final : public Reader {
   public:
    explicit Opaque(std::span<const uint8_t> b) : r_(b) {}
    // The cap makes reads come back short. The header is 361 bytes, so the first read of 1000
    // leaves 639 payload bytes in Parse's own buffer, and they must come out before anything
    // further from the source.
    Result<size_t> Read(std::span<uint8_t> p) override { return r_.Read(p.first(std::min<size_t>(p.size(), 1000))); }

   private:
    SpanReader r_;
  } opaque(file);
  auto p3 = Parse(opaque);
  ASSERT_TRUE(p3);
  std::string got3(payload.size(), 0);
  ASSERT_TRUE(ReadFull(*p3->payload, {reinterpret_cast<uint8_t*>(got3.data()), got3.size()}));
  EXPECT_EQ(got3, payload);
  EXPECT_TRUE(Is(p3->payload->Read({&one, 1}).error(), ErrEOF));

  // Through a caller's buffered reader the payload continues on it.
  SpanReader r2(file);
  // 8192 is above the 4096 that Parse asks for, so it reads from `br` directly and the payload
  // borrows it. Both `br` and `r2` are declared before the result and so outlive it.
  BufferedReader br(r2, 8192);
  auto p2 = Parse(br);
  ASSERT_TRUE(p2);
  std::string got2(payload.size(), 0);
  ASSERT_TRUE(ReadFull(*p2->payload, {reinterpret_cast<uint8_t*>(got2.data()), got2.size()}));
  EXPECT_EQ(got2, payload);
}

TEST(FormatTest, ParseErrors) {
  const std::string intro(Intro);
  struct Case {
    std::string text;
    std::string error;
    bool parse_error;
  };
  const std::string fullLine(64, 'A');  // 48 bytes
  // Some pairs differ by where they fail. "x\n" has two bytes, too few for the three-byte footer
  // peek, while "xyz\n" gets past the peek and fails as an opening line. In the closing line, 42
  // characters decode to the wrong length and show "<nil>", but "AAB" fails in the decoder because
  // its last two bits are not zero.
  std::vector<Case> cases = {
      {"", "parsing age header: file is empty", true},
      {"age-encryption.org/v1", "parsing age header: file is empty", true},
      {"age-encryption.org/v2\n", "parsing age header: unexpected intro: \"age-encryption.org/v2\\n\"", true},
      {intro, "parsing age header: failed to read header: EOF", true},
      {intro + "->X25519\n\n--- " + kMAC + "\n",
       "failed to parse header: malformed stanza: \"->X25519\\n\"", false},
      {intro + "-> a  b\n\n--- " + kMAC + "\n",
       "failed to parse header: malformed stanza: \"-> a  b\\n\"", false},
      {intro + "->\n\n--- " + kMAC + "\n", "failed to parse header: malformed stanza: \"->\\n\"", false},
      {intro + "-> caf\xc3\xa9\n\n--- " + kMAC + "\n",
       "failed to parse header: malformed stanza: \"-> caf\xc3\xa9\\n\"", false},
      {intro + "xyz\n", "failed to parse header: malformed stanza opening line: \"xyz\\n\"", false},
      {intro + "x\n", "parsing age header: failed to read header: EOF", true},
      {intro + "-> a\n" + std::string(68, 'A') + "\n--- " + kMAC + "\n",
       "failed to parse header: parsing age header: malformed body line \"" + std::string(68, 'A') +
           "\\n\": too long",
       true},
      {intro + "-> a\nAA\r\n--- " + kMAC + "\n",
       "failed to parse header: parsing age header: malformed body line \"AA\\r\\n\": unexpected "
       "newline character",
       true},
      {intro + "-> a\n" + fullLine + "\n--- " + kMAC + "\n",
       "failed to parse header: malformed body line \"--- " + kMAC +
           "\\n\": stanza ended without a short line\nnote: this might be a file encrypted with an "
           "old beta version of the format; decrypt it with a release that still reads that beta "
           "format",
       false},
      {intro + "-> a\n", "failed to parse header: failed to read line: EOF", false},
      {intro + "---\n", "parsing age header: malformed closing line: \"---\\n\"", true},
      {intro + "--- a b\n", "parsing age header: malformed closing line: \"--- a b\\n\"", true},
      {intro + "--- " + std::string(42, 'A') + "\n",
       "parsing age header: malformed closing line \"--- " + std::string(42, 'A') + "\\n\": <nil>",
       true},
      {intro + "--- " + kMAC, "failed to read header: EOF", false},
      {intro + "--- AAAB\n",
       "parsing age header: malformed closing line \"--- AAAB\\n\": <nil>", true},
      {intro + "--- AAB\n",
       "parsing age header: malformed closing line \"--- AAB\\n\": illegal base64 data at input byte 2",
       true},
  };
  for (const Case& c : cases) {
    auto p = ParseText(c.text);
    ASSERT_FALSE(p) << c.text;
    // The whole text is compared, so rewording a message or changing how errors are wrapped needs
    // a change in the table.
    EXPECT_EQ(p.error().message(), c.error) << c.text;
    // The flag is independent of the outermost prefix: a limit or body error inside a stanza stays
    // a parse error under "failed to parse header", while a malformed opening line is not one.
    EXPECT_EQ(IsParseError(p.error()), c.parse_error) << c.text;
  }
}

TEST(FormatTest, EmptyHeaderParses) {
  auto p = ParseText(WithFooter(""));
  // Parse accepts a header without stanzas, because the first peek already finds the footer.
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->header.Recipients.empty());
}

TEST(FormatTest, Limits) {
  const std::string intro(Intro);
  // A stanza line past the line limit.
  auto p = ParseText(intro + "-> " + std::string(MaxLineSize, 'a') + "\n\n--- " + kMAC + "\n");
  // The line is 3 + 65536 + 1 bytes, four over the line limit, while the header limit is still far
  // off.
  ASSERT_FALSE(p);
  EXPECT_TRUE(IsParseError(p.error()));
  EXPECT_EQ(p.error().message(),
            "failed to parse header: parsing age header: header line longer than 65536 bytes");
  // A body of many full lines past the header limit.
  std::string body;
  // At 65 bytes with its LF, no line here comes near the line limit, so the error has to come from
  // the shrinking header allowance.
  const std::string full = std::string(64, 'A') + "\n";
  while (body.size() <= MaxHeaderSize) body += full;
  p = ParseText(intro + "-> a\n" + body + "\n--- " + kMAC + "\n");
  ASSERT_FALSE(p);
  EXPECT_TRUE(IsParseError(p.error()));
  EXPECT_EQ(p.error().message(),
            "failed to parse header: parsing age header: header longer than 4194304 bytes");
  // More stanzas than the limit.
  std::string many;
  // The <= makes 1025 stanzas of 6 bytes, one too many but tiny next to the header size limit.
  for (size_t i = 0; i <= MaxStanzas; ++i) many += "-> a\n\n";
  p = ParseText(WithFooter(many));
  ASSERT_FALSE(p);
  EXPECT_TRUE(IsParseError(p.error()));
  EXPECT_EQ(p.error().message(), "parsing age header: header has more than 1024 stanzas");
  // Drops the last 6 bytes, one whole stanza, to land exactly on the limit.
  many.resize(many.size() - 6);
  p = ParseText(WithFooter(many));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->header.Recipients.size(), MaxStanzas);
}

TEST(FormatTest, StanzaReaderErrorSticks) {
  std::string text = "x\n-> a\n\n";
  SpanReader r(Bytes(text));
  BufferedReader br(r, 4096);
  StanzaReader sr(br);
  auto first = sr.ReadStanza();
  ASSERT_FALSE(first);
  // The next bytes are a well-formed stanza, so this call would succeed if the first error had not
  // been kept.
  auto second = sr.ReadStanza();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), first.error().message());
}

TEST(Base64Test, Strict) {
  EXPECT_EQ(EncodeToString(Bytes("")), "");
  EXPECT_EQ(EncodeToString(Bytes("f")), "Zg");
  EXPECT_EQ(EncodeToString(Bytes("fo")), "Zm8");
  EXPECT_EQ(EncodeToString(Bytes("foo")), "Zm9v");
  // The bits split into 62, 63 and 60, which covers '+' and '/', the two characters in which the
  // URL alphabet differs.
  EXPECT_EQ(EncodeToString(std::vector<uint8_t>{0xfb, 0xff}), "+/8");
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto d = DecodeString(EncodeToString(Bytes(s)));
    ASSERT_TRUE(d);
    EXPECT_EQ(Str(*d), s);
  }
  // "Zh" and "Zm9" have valid characters but non-zero bits after the last whole byte: 'h' is 33,
  // whose low four bits are 0001, and '9' is 61, whose low two are 01.
  for (const char* bad : {"Zg==", "Zh", "Zm9", "Z", "Zm9v\n", "Zm 9v", "Zm9v-"}) {
    EXPECT_FALSE(DecodeString(bad)) << bad;
  }
  EXPECT_TRUE(DecodeString("Zm9=").error().message().starts_with("illegal base64 data"));
  EXPECT_EQ(DecodeString("Zm\n9v").error().message(), "unexpected newline character");
}

TEST(Base64Test, StreamingEncoderMatchesOneShot) {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  // Steps of 1 and 2 force bytes to be carried between writes, 3 keeps groups whole, and 5 and 7
  // shift the boundary from call to call. Since 100 is 33 groups and one byte, Close has a partial
  // group to write at each step.
  for (size_t step : {1, 2, 3, 5, 7, 100}) {
    std::vector<uint8_t> out;
    VectorWriter w(out);
    Base64Encoder e(w);
    for (size_t i = 0; i < data.size(); i += step) {
      ASSERT_TRUE(e.Write(std::span(data).subspan(i, std::min(step, data.size() - i))));
    }
    ASSERT_TRUE(e.Close());
    EXPECT_EQ(Str(out), EncodeToString(data)) << step;
  }
}

TEST(BufferedReaderTest, ReadLineBounds) {
  std::string text = "abc\ndefgh\nij";
  SpanReader r(Bytes(text));
  BufferedReader br(r, 4);
  EXPECT_EQ(*br.ReadLine(100), "abc\n");
  // "defgh\n" is 6 bytes with its LF, one above the bound. The failed call has consumed 5 of them,
  // hence the new reader below.
  EXPECT_TRUE(Is(br.ReadLine(5).error(), ErrLineTooLong));
  SpanReader r2(Bytes(text));
  BufferedReader br2(r2, 4);
  EXPECT_EQ(*br2.ReadLine(4), "abc\n");
  // The line is longer than the 4-byte buffer, so it is put together from two fills.
  EXPECT_EQ(*br2.ReadLine(6), "defgh\n");
  // "ij" has no LF and `rest` is off, so the tail is an error and not a line.
  EXPECT_TRUE(Is(br2.ReadLine(6).error(), ErrEOF));
}

}  // namespace
}  // namespace kiv::age::internal::format
