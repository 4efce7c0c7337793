/*
 * Checks the key-file grammar, the input limit and the choice of post-quantum kind. Most
 * expectations are full error messages, so a change of wording in the parsers shows up here. The
 * keys are generated afresh on each run, and expected texts that quote a key are built from it.
 * The last test changes the process environment and clears its variable again at the end.
 */
#include "age/keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "age/hybrid.h"
#include "age/testutil_test.h"
#include "age/x25519.h"
#include "age/xwing.h"

namespace kiv::age {
namespace {

using namespace testutil;

// Gives either "<ok>" or the error's message, so that a table can compare one string for success
// and failure alike.
std::string IdErr(const std::string& text) {
  SpanReader r(bytesOfText(text));
  auto ids = ParseIdentities(r);
  return ids ? "<ok>" : std::string(ids.error().message());
}

std::string RErr(const std::string& text) {
  SpanReader r(bytesOfText(text));
  auto rs = ParseRecipients(r);
  return rs ? "<ok>" : std::string(rs.error().message());
}

TEST(KeysTest, Grammar) {
  auto x = *GenerateX25519Identity();
  auto w = *GenerateXWingIdentity();
  const std::string xs = x->String(), ws = w->String();
  {
    // Two keys are expected: the first ends in CRLF, the next copy is commented out, and the last
    // has no line end.
    std::string text = "# created by a test\n\n" + xs + "\r\n#" + ws + "\n" + ws;
    SpanReader r(bytesOfText(text));
    auto ids = ParseIdentities(r);
    ASSERT_TRUE(ids) << ids.error().message();
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<X25519Identity>((*ids)[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<XWingIdentity>((*ids)[1]), nullptr);
  }
  const std::string xr = x->Recipient()->String();
  struct Case {
    std::string got, want;
  };
  // In the case with a space after the key, the 62-character recipient is "age1" and 58 data
  // characters at indexes 0 to 57, so the space, ASCII 32, is reported at 58. The 65,536-byte line
  // comes with and without LF because parseKeyFile has a length check for each. The comment of
  // 65,535 bytes is the longest line that passes.
  std::vector<Case> cases = {
      {IdErr("# a\n " + xs + "\n"), "error at line 2: unknown identity type"},
      {IdErr("# only\n#comments\n"), "no identities found"},
      {IdErr(""), "no identities found"},
      {IdErr(xs + "\n\xff\xfe\n"), "identities file is not valid UTF-8"},
      {IdErr("#\xff\n" + xs), "<ok>"},
      {IdErr("age-secret-key-1abc\n"), "error at line 1: unknown identity type"},
      {RErr("ssh-ed25519 AAAA\n"), "error at line 1: unknown recipient type: \"ssh-ed25519 AAAA\""},
      {RErr("\n\n" + xr + " \n"), "error at line 3: malformed recipient \"" + xr +
                                      " \": invalid character data part: s[58]=32"},
      {RErr("# none\n"), "no recipients found"},
      {RErr(xr + "\n" + std::string(65536, 'a') + "\n"),
       "failed to read recipients file: line longer than 65535 bytes"},
      {RErr(xr + "\n" + std::string(65536, 'a')), "failed to read recipients file: line longer than 65535 bytes"},
      {RErr(xr + "\n#" + std::string(65534, 'a') + "\n"), "<ok>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(KeysTest, InputLimitIsAnError) {
  auto x = *GenerateX25519Identity();
  const std::string key = x->Recipient()->String() + "\n";
  // Comment lines filling the limit exactly, the key inside it.
  std::string text = key;
  const std::string comment = "#" + std::string(1000, 'c') + "\n";
  while (text.size() + comment.size() <= maxKeyFileSize) text += comment;
  // Fills the rest exactly, the 2 being "#" and LF: after a 63-byte key line and comments of 1002
  // bytes, 667 bytes remain, so 665 letters are added.
  text += "#" + std::string(maxKeyFileSize - text.size() - 2, 'c') + "\n";
  ASSERT_EQ(text.size(), maxKeyFileSize);
  EXPECT_EQ(RErr(text), "<ok>");
  // A key past the limit is not dropped silently.
  EXPECT_EQ(RErr(text + key),
            "failed to read recipients file: input larger than the limit of 16777216 bytes");
}

TEST(KeysTest, GeneratePQIdentity) {
  // Without this, a value from the surrounding environment would choose the default kind.
  unsetenv("AGE_PQ_KEM");
  auto def = GeneratePQIdentity();
  ASSERT_TRUE(def);
  EXPECT_NE(std::dynamic_pointer_cast<XWingIdentity>(*def), nullptr);
  auto hyb = GeneratePQIdentity("hpke-mlkem768x25519");
  ASSERT_TRUE(hyb);
  EXPECT_NE(std::dynamic_pointer_cast<HybridIdentity>(*hyb), nullptr);
  EXPECT_EQ(GeneratePQIdentity("XWING").error().message(),
            "age: unknown PQ KEM \"XWING\" (valid: xwing, hpke-mlkem768x25519)");
  setenv("AGE_PQ_KEM", "hpke-mlkem768x25519", 1);
  EXPECT_NE(std::dynamic_pointer_cast<HybridIdentity>(*GeneratePQIdentity()), nullptr);
  // The variable still names the hybrid kind here, so this shows the argument winning over it.
  EXPECT_NE(std::dynamic_pointer_cast<XWingIdentity>(*GeneratePQIdentity("xwing")), nullptr);
  setenv("AGE_PQ_KEM", "kyber", 1);
  EXPECT_EQ(GeneratePQIdentity().error().message(),
            "age: unknown PQ KEM \"kyber\" (valid: xwing, hpke-mlkem768x25519)");
  unsetenv("AGE_PQ_KEM");
}

}  // namespace
}  // namespace kiv::age
