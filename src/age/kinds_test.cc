/*
 * Compares the X25519, hybrid and X-Wing key kinds with one another: their text forms, their
 * derivation from a seed, and the errors for malformed text or bytes. The first test takes each
 * kind from generated key to text, through the key-file parsers, and on to an encrypted and
 * decrypted payload. The later tests call the parsers and the byte-level constructors directly,
 * because the key-file functions would wrap their errors with a line number.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "age/hybrid.h"
#include "age/keys.h"
#include "age/testutil_test.h"
#include "age/x25519.h"
#include "age/xwing.h"

namespace kiv::age {
namespace {

using namespace testutil;

// Digits and hyphens pass, as only a lowercase letter fails. The cast is needed because islower is
// undefined for negative char values other than EOF.
bool AllUpper(const std::string& s) {
  for (char c : s) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST(KindsTest, GeneratedKeyTextsParseBack) {
  struct Case {
    std::string name;
    std::string idText, rText;
    // The parsers return different types, so each case wraps its own and hands back plain text.
    std::function<std::string(const std::string&)> reparsedRecipient;
    // A 32-byte key takes 52 characters of 5 bits and a checksum of 6: with "age1" that makes 62,
    // with "AGE-SECRET-KEY-1" 74. A 1216-byte public key takes 1946, which a 7-character prefix
    // and the checksum bring to 1959.
    size_t idLen, rLen;
  };
  auto x = *GenerateX25519Identity();
  auto h = *GenerateHybridIdentity();
  auto w = *GenerateXWingIdentity();
  std::vector<Case> cases = {
      {"x25519", x->String(), x->Recipient()->String(),
       [](const std::string& t) { return (*ParseX25519Identity(t))->Recipient()->String(); }, 74, 62},
      {"hybrid", h->String(), h->Recipient()->String(),
       [](const std::string& t) { return (*ParseHybridIdentity(t))->Recipient()->String(); }, 77, 1959},
      {"xwing", w->String(), w->Recipient()->String(),
       [](const std::string& t) { return (*ParseXWingIdentity(t))->Recipient()->String(); }, 77, 1959},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.idText.size(), c.idLen) << c.name;
    EXPECT_EQ(c.rText.size(), c.rLen) << c.name;
    EXPECT_TRUE(AllUpper(c.idText)) << c.name;
    EXPECT_EQ(c.reparsedRecipient(c.idText), c.rText) << c.name;
    // Through the key-file readers too.
    SpanReader ir(bytesOfText(c.idText));
    auto ids = ParseIdentities(ir);
    ASSERT_TRUE(ids) << c.name << ": " << ids.error().message();
    SpanReader rr(bytesOfText(c.rText));
    auto rs = ParseRecipients(rr);
    ASSERT_TRUE(rs) << c.name << ": " << rs.error().message();
    // Uses the recipients and identities read back from text, so the round trip works only if both
    // texts belong to the same key pair.
    auto file = EncryptTo(*rs, Plain(1000));
    ASSERT_TRUE(file);
    EXPECT_EQ(*DecryptWith(*ids, *file), Plain(1000)) << c.name;
  }
  EXPECT_TRUE(x->Recipient()->String().starts_with("age1"));
  EXPECT_TRUE(h->Recipient()->String().starts_with("age1pq1"));
  EXPECT_TRUE(w->Recipient()->String().starts_with("age1xw1"));
  EXPECT_TRUE(x->String().starts_with("AGE-SECRET-KEY-1"));
  EXPECT_TRUE(h->String().starts_with("AGE-SECRET-KEY-PQ-1"));
  EXPECT_TRUE(w->String().starts_with("AGE-SECRET-KEY-XW-1"));
}

TEST(KindsTest, SeedsAreDeterministic) {
  std::vector<uint8_t> seed(32, 9);
  EXPECT_EQ((*newXWingIdentity(seed))->Recipient()->String(),
            (*newXWingIdentity(seed))->Recipient()->String());
  // The hybrid kind expands the same seed to the same key (the checksums
  // differ with the HRP).
  const std::string a = (*newXWingIdentity(seed))->Recipient()->String();
  const std::string b = (*newHybridIdentity(seed))->Recipient()->String();
  // Drops the first 6 characters, which differ by kind, and the 6 of the checksum: of 1959
  // characters the middle 1947 remain, the separator and the key data.
  EXPECT_EQ(a.substr(6, a.size() - 12), b.substr(6, b.size() - 12));
}

TEST(KindsTest, ParseErrors) {
  auto x = *GenerateX25519Identity();
  auto w = *GenerateXWingIdentity();
  std::string xr = x->Recipient()->String();
  std::string upper = xr;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One letter lowered: any character of the key's data may be a digit,
  // so the last letter is taken (the prefix holds letters, whatever the key).
  std::string mixed = x->String();
  const size_t letter = mixed.find_last_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ASSERT_NE(letter, std::string::npos);
  mixed[letter] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[letter])));
  struct Case {
    std::string got, want;
  };
  auto err = [](auto r) { return r ? std::string("<ok>") : std::string(r.error().message()); };
  // Bech32 allows text that is all uppercase, so the first case fails on its type and not on its
  // case. The last "1" separates type from data, which is why an "age1xw1" recipient is reported
  // as "age1xw". In "age1qqqqqq" the six characters after the separator are all checksum.
  std::vector<Case> cases = {
      {err(ParseX25519Recipient(upper)), "malformed recipient \"" + upper + "\": invalid type \"AGE\""},
      {err(ParseX25519Recipient(w->Recipient()->String())),
       "malformed recipient \"" + w->Recipient()->String() + "\": invalid type \"age1xw\""},
      {err(ParseX25519Identity(mixed)), "malformed secret key: mixed case"},
      {err(ParseXWingIdentity(x->String())), "malformed secret key: unknown type \"AGE-SECRET-KEY-\""},
      {err(ParseX25519Recipient("age1qqqqqq")), "malformed recipient \"age1qqqqqq\": invalid checksum"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // The errors of secret keys never hold the key text.
  EXPECT_EQ(err(ParseX25519Identity(mixed)).find(mixed), std::string::npos);
}

TEST(KindsTest, BuildingFromBytes) {
  auto w = *GenerateXWingIdentity();
  auto r = w->Recipient();
  std::vector<uint8_t> pk(r->pkM().begin(), r->pkM().end());
  pk.insert(pk.end(), r->pkX().begin(), r->pkX().end());
  ASSERT_TRUE(newXWingRecipient(pk));
  EXPECT_EQ(newXWingRecipient(std::span(pk).first(1215)).error().message(),
            "invalid X-Wing public key: expected 1216 bytes, got 1215");
  // The length stays right so that the coefficient check is reached. Coefficients are 12 bits, low
  // byte first: 0xFF and the low half of the next byte make 4095, while q is 3329. The |= leaves
  // the upper half, which belongs to the next coefficient, as it was.
  auto badM = pk;
  badM[0] = 0xFF;
  badM[1] |= 0x0F;  // first coefficient 4095, not below q
  EXPECT_EQ(newXWingRecipient(badM).error().message(),
            "invalid X-Wing public key: ML-KEM-768: mlkem: invalid encapsulation key");
  EXPECT_EQ(newHybridRecipient(badM).error().message(), "invalid MLKEM768-X25519 public key");
  EXPECT_EQ(newHybridRecipient(std::span(pk).first(1215)).error().message(),
            "invalid MLKEM768-X25519 public key");
  // Secrets of all three kinds are 32 bytes; the lengths here and below miss that by one, on
  // either side.
  EXPECT_EQ(newHybridIdentity(std::vector<uint8_t>(31)).error().message(),
            "invalid MLKEM768-X25519 secret key");
  EXPECT_EQ(newXWingIdentity(std::vector<uint8_t>(33)).error().message(),
            "invalid X-Wing seed: expected 32 bytes, got 33");
  EXPECT_EQ(newX25519IdentityFromScalar(std::vector<uint8_t>(31)).error().message(),
            "invalid X25519 secret key");
}

}  // namespace
}  // namespace kiv::age
