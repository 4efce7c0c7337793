/*
 * Pins down the text forms, the parsing rules and the effect of a failed parse for ID, ShortID and
 * NodeID. Where that effect matters, the target holds a nonzero value first, so that a value left
 * alone and a zeroed one can be told apart. Errors are checked by exact message, by sentinel
 * through Is, or by both. Fresh values come from generators that share one process-wide counter,
 * so the tests compare results with each other and don't assume which number a value was made
 * from.
 */
#include "ids/id.h"

#include <gtest/gtest.h>

#include "crypto/cb58/base58.h"
#include "crypto/cb58/cb58.h"
#include "ids/cb58_scratch.h"
#include "crypto/hash/hashing.h"
#include "ids/node_id.h"
#include "ids/short_id.h"
#include "ids/test_ids.h"

namespace kiv::ids {
namespace {

ID Native(char c) { return NativeChainID(c); }

TEST(IDTest, Texts) {
  EXPECT_EQ(Empty.String(), "11111111111111111111111111111111LpoYY");
  EXPECT_EQ(ShortEmpty.String(), "111111111111111111116DBWJs");
  EXPECT_EQ(NodeID().String(), "NodeID-111111111111111111116DBWJs");
  EXPECT_EQ(PChainID.String(), "11111111111111111111111111111111P");
  EXPECT_EQ(PChainID.MarshalJSON(), "\"11111111111111111111111111111111P\"");
  // 'E' is not a native letter: cb58.
  EXPECT_EQ(Native('E').String(), *crypto::cb58::Encode(Native('E').span()));
  // An empty result means that the ID has no native spelling, which is why the line above expects
  // cb58.
  EXPECT_EQ(NativeChainString(Native('E')), "");
}

TEST(IDTest, NativeConstants) {
  const std::pair<const ID*, char> table[] = {
      {&AChainID, 'A'}, {&BChainID, 'B'}, {&CChainID, 'C'}, {&DChainID, 'D'}, {&FChainID, 'F'},
      {&GChainID, 'G'}, {&IChainID, 'I'}, {&KChainID, 'K'}, {&MChainID, 'M'}, {&PChainID, 'P'},
      {&QChainID, 'Q'}, {&XChainID, 'X'}, {&ZChainID, 'Z'}};
  for (auto [id, letter] : table) {
    // A native ID is 31 zero bytes with the letter's character code in the last byte.
    for (size_t i = 0; i < 31; ++i) EXPECT_EQ((*id)[i], 0);
    EXPECT_EQ((*id)[31], letter);
    EXPECT_EQ(*FromString(id->String()), *id);
    // The bare letter is accepted as a second spelling, besides the long form that String() gives.
    EXPECT_EQ(*FromString(std::string(1, letter)), *id);
  }
}

// Letter case is ignored only in the one-letter form: the long form ending in 'p' is no native
// spelling, so it is read as cb58 and fails its checksum. The 20-byte text has a good checksum and
// fails later, on its length. "E" decodes to fewer bytes than the checksum needs.
TEST(IDTest, FromStringTable) {
  struct Case {
    std::string in;
    bool ok;
    ID want;
    std::string err;
  } cases[] = {
      {"P", true, PChainID, ""},
      {"p", true, PChainID, ""},
      {"11111111111111111111111111111111P", true, PChainID, ""},
      {"11111111111111111111111111111111p", false, Empty, "invalid input checksum"},
      {"11111111111111111111111111111111LpoYY", true, Empty, ""},
      {"111111111111111111116DBWJs", false, Empty,
       "invalid hash length: expected 32 bytes but got 20"},
      {"E", false, Empty, "input string is smaller than the checksum size"},
  };
  for (const auto& c : cases) {
    auto r = FromString(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    // `want` counts only for a successful parse and `err` only for a failed one; the other field
    // is a filler.
    if (r) {
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
  EXPECT_TRUE(Is(FromString("111111111111111111116DBWJs").error(), crypto::hash::ErrInvalidHashLen));
}

TEST(IDTest, UnmarshalJSON) {
  ID x = PChainID;
  ASSERT_TRUE(x.UnmarshalJSON("null"));
  // JSON null is a no-op, while the quoted empty text below does set Empty.
  EXPECT_EQ(x, PChainID);
  ASSERT_TRUE(x.UnmarshalJSON("\"\""));
  EXPECT_EQ(x, Empty);
  x = PChainID;
  EXPECT_EQ(x.UnmarshalJSON("11111111111111111111111111111111LpoYY").error().message(),
            "first and last characters should be quotes");
  // A lone quote is both the first and the last character, yet it has to fail: two separate quotes
  // are required.
  EXPECT_EQ(x.UnmarshalJSON("\"").error().message(), "first and last characters should be quotes");
  // Decoding failure leaves the value.
  auto r = x.UnmarshalJSON("\"0abc\"");
  EXPECT_EQ(r.error().message(),
            "couldn't decode ID to bytes: base58 decoding error: Invalid base58 digit ('0')");
  EXPECT_TRUE(Is(r.error(), crypto::cb58::ErrBase58Decoding));
  EXPECT_EQ(x, PChainID);
  // Length failure zeroes it.
  r = x.UnmarshalJSON("\"111111111111111111116DBWJs\"");
  // These 20 bytes pass the checksum, so the failure comes after decoding, when the length is
  // checked.
  EXPECT_TRUE(Is(r.error(), crypto::hash::ErrInvalidHashLen));
  EXPECT_EQ(x, Empty);
  ASSERT_TRUE(x.UnmarshalJSON("\"X\""));
  EXPECT_EQ(x, XChainID);
  ID y = GenerateTestID();
  ID z;
  ASSERT_TRUE(z.UnmarshalJSON(y.MarshalJSON()));
  EXPECT_EQ(z, y);
}

TEST(IDTest, UnmarshalText) {
  ID x = PChainID;
  ASSERT_TRUE(x.UnmarshalText(""));
  EXPECT_EQ(x, Empty);
  // Set back to a nonzero value, since x is already Empty and the next check would otherwise prove
  // nothing.
  x = PChainID;
  // In the text form null means Empty, unlike in UnmarshalJSON, where it leaves the value as it
  // was.
  ASSERT_TRUE(x.UnmarshalText("null"));
  EXPECT_EQ(x, Empty);
  ASSERT_TRUE(x.UnmarshalText("c"));
  EXPECT_EQ(x, CChainID);
  // Quotes are not expected: '"' is not a base58 digit.
  auto r = x.UnmarshalText("\"11111111111111111111111111111111LpoYY\"");
  EXPECT_TRUE(Is(r.error(), crypto::cb58::ErrBase58Decoding));
  ID y = GenerateTestID();
  ASSERT_TRUE(x.UnmarshalText(y.MarshalText()));
  EXPECT_EQ(x, y);
}

// Base58 decoding is quadratic in the text's length; a text longer than any
// identifier's fails at once with the wrong-length error instead (a
// 100,000-character text took minutes to decode).
TEST(IDTest, OverlongTextsFailOnTheirLength) {
  // The bound covers the payload and its 4 checksum bytes. 36 bytes are 288 bits, and at about
  // 5.86 bits per base58 digit that takes 50 digits; 24 bytes are 192 bits and take 33.
  EXPECT_EQ(MaxCb58TextLen(IDLen), 50u);
  EXPECT_EQ(MaxCb58TextLen(ShortIDLen), 33u);
  // The bound is tight: the largest 36 bytes encode in exactly 50 characters.
  EXPECT_EQ(crypto::cb58::Base58Encode(std::vector<uint8_t>(IDLen + 4, 0xff)).size(), 50u);

  // 'z' is a valid base58 digit, so nothing but the length can make this text fail.
  const std::string huge(100000, 'z');
  // The message says "more than 32" because the text is never decoded and its exact byte count
  // stays unknown.
  const std::string want_id = "invalid hash length: expected 32 bytes but got more than 32";
  auto r = FromString(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), want_id);
  EXPECT_TRUE(Is(r.error(), crypto::hash::ErrInvalidHashLen));

  ID x = PChainID;
  auto j = x.UnmarshalJSON("\"" + huge + "\"");
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message(), want_id);
  EXPECT_EQ(x, Empty);  // a length failure zeroes the value
  x = PChainID;
  EXPECT_EQ(x.UnmarshalText(huge).error().message(), want_id);
  EXPECT_EQ(x, Empty);

  const std::string want_short = "invalid hash length: expected 20 bytes but got more than 20";
  EXPECT_EQ(ShortFromString(huge).error().message(), want_short);
  ShortID s = GenerateTestShortID();
  EXPECT_EQ(s.UnmarshalJSON("\"" + huge + "\"").error().message(), want_short);
  EXPECT_EQ(s, ShortEmpty);
  // The prefix is cut off before the length is judged, so the bound applies to the cb58 part
  // alone.
  EXPECT_EQ(NodeIDFromString("NodeID-" + huge).error().message(), want_short);

  // A character that is no base58 digit is still named first, as decoding
  // would name it.
  x = PChainID;
  // The only bad digit stands at the very end, so the whole text has to be looked through before
  // the length error may be given. It counts as a decoding failure, which leaves x alone.
  auto bad = x.UnmarshalJSON("\"" + huge + "0\"");
  EXPECT_EQ(bad.error().message(),
            "couldn't decode ID to bytes: base58 decoding error: Invalid base58 digit ('0')");
  EXPECT_EQ(x, PChainID);
  // One character over the bound is enough; shorter texts decode.
  EXPECT_EQ(FromString(std::string(51, '1')).error().message(), want_id);
  // 33 zero bytes encode as 33 '1' characters plus at most 6 for the checksum. That is within the
  // bound, so the text is really decoded and the error can name the exact length.
  const std::string long_payload = *crypto::cb58::Encode(std::vector<uint8_t>(33, 0));
  ASSERT_LE(long_payload.size(), 50u);
  EXPECT_EQ(FromString(long_payload).error().message(), "invalid hash length: expected 32 bytes but got 33");
}

TEST(IDTest, PrefixAndCompare) {
  ID id = GenerateTestID();
  // The expected hash input: each prefix as 8 big-endian bytes, in argument order, then the 32
  // bytes of the ID. 1 ends in 0, 1 and 256 ends in 1, 0.
  std::vector<uint8_t> buf = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0};
  buf.insert(buf.end(), id.begin(), id.end());
  EXPECT_EQ(id.Prefix({1, 256}), ID(crypto::hash::ComputeHash256Array(buf)));
  // The two differ only in the last byte, 0 against 'P', so the comparison has to reach the end.
  EXPECT_EQ(Empty.Compare(PChainID), -1);
  EXPECT_EQ(PChainID.Compare(Empty), 1);
  EXPECT_EQ(PChainID.Compare(PChainID), 0);
  EXPECT_TRUE(Empty.IsZero());
  EXPECT_FALSE(PChainID.IsZero());
}

TEST(ShortIDTest, Forms) {
  ShortID s = GenerateTestShortID();
  EXPECT_EQ(s.PrefixedString("P-"), "P-" + s.String());
  EXPECT_EQ(*ShortFromString(s.String()), s);
  EXPECT_EQ(*ShortFromPrefixedString("NodeID-" + s.String(), "NodeID-"), s);
  EXPECT_EQ(ShortFromPrefixedString("nodeid-x", "NodeID-").error().message(),
            "ID: nodeid-x is missing the prefix: NodeID-");
  ShortID t;
  ASSERT_TRUE(t.UnmarshalJSON(s.MarshalJSON()));
  EXPECT_EQ(t, s);
  // The text parser wants quotes too, so the bare text form does not parse back.
  EXPECT_EQ(t.UnmarshalText(s.MarshalText()).error().message(),
            "first and last characters should be quotes");
  // The quoted form works here because UnmarshalText hands its input straight to UnmarshalJSON.
  ASSERT_TRUE(t.UnmarshalText(s.MarshalJSON()));
  auto r = t.UnmarshalJSON("\"\"");
  EXPECT_EQ(r.error().message(), "couldn't decode ID to bytes: base58 decoding error: zero length string");
  // Unlike ID, a ShortID treats an empty quoted text as a decoding failure, so the earlier value
  // survives.
  EXPECT_EQ(t, s);
  r = t.UnmarshalJSON("\"11111111111111111111111111111111LpoYY\"");
  EXPECT_TRUE(Is(r.error(), crypto::hash::ErrInvalidHashLen));
  EXPECT_EQ(t, ShortEmpty);
  std::vector<ShortID> list = {ShortEmpty, s};
  EXPECT_EQ(ShortIDsToStrings(list), (std::vector<std::string>{ShortEmpty.String(), s.String()}));
  EXPECT_EQ(s.Bytes().size(), 20u);
}

TEST(NodeIDTest, Unmarshal) {
  NodeID n = GenerateTestNodeID();
  NodeID m;
  ASSERT_TRUE(m.UnmarshalJSON(n.MarshalJSON()));
  EXPECT_EQ(m, n);
  ASSERT_TRUE(m.UnmarshalJSON("null"));
  EXPECT_EQ(m, n);
  auto r = m.UnmarshalJSON("\"NodeID-\"");
  // With its quotes the text is 9 characters long and the limit is "more than 9". The check
  // returns before m is written, so m still equals n.
  EXPECT_TRUE(Is(r.error(), errShortNodeID));
  EXPECT_EQ(r.error().message(), "insufficient NodeID length: expected to be > 9");
  EXPECT_EQ(m, n);
  r = m.UnmarshalJSON("\"nodeid-111111111111111111116DBWJs\"");
  EXPECT_EQ(r.error().message(),
            "ID: nodeid-111111111111111111116DBWJs is missing the prefix: NodeID-");
  // The length and quote checks passed, so even a wrong prefix zeroes the value.
  EXPECT_EQ(m, NodeID());
  EXPECT_EQ(m.UnmarshalText("NodeID-111111111111111111116DBWJs").error().message(),
            "first and last characters should be quotes");
  ASSERT_TRUE(m.UnmarshalText(n.MarshalJSON()));
  EXPECT_EQ(m, n);
  EXPECT_EQ(*NodeIDFromString(n.String()), n);
}

TEST(TestIDsTest, CounterSequence) {
  // Other code may have drawn identifiers already; find where the counter is.
  ID first = GenerateTestID();
  uint64_t n = 0;
  // Looks for the number behind `first` by rebuilding the generator's IDs from 1 to 999. n stays 0
  // if none matches, and the assertion below then stops the test.
  for (uint64_t i = 1; i < 1000 && n == 0; ++i) {
    if (Empty.Prefix({i}) == first) n = i;
  }
  ASSERT_NE(n, 0u);
  ShortID s = GenerateTestShortID();
  // Each generator call takes one number whatever type it returns, so the ShortID comes from n + 1
  // and the NodeID from n + 2.
  ID want = Empty.Prefix({n + 1});
  // Only the first 20 of the 32 bytes are compared, since the short types keep just those.
  EXPECT_TRUE(std::equal(s.begin(), s.end(), want.begin()));
  NodeID node = GenerateTestNodeID();
  want = Empty.Prefix({n + 2});
  EXPECT_TRUE(std::equal(node.begin(), node.end(), want.begin()));
}

TEST(IDDeathTest, FromStringOrPanic) {
  EXPECT_EQ(FromStringOrPanic("P"), PChainID);
  // The call ends the process, so the test runs it in a child process and checks exit code 2 and
  // the error output.
  EXPECT_EXIT(FromStringOrPanic("0"), testing::ExitedWithCode(2), "Invalid base58 digit");
}

}  // namespace
}  // namespace kiv::ids
