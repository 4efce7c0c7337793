/*
 * Runs encryption and decryption end to end for the three native kinds and checks the error texts
 * of the failures. Most failure tests build a file in memory and change it, either by making a
 * header by hand with FileWith or by taking a good file apart with Split and putting it together
 * with Join. Small recipient and identity classes defined here stand in where a test needs chosen
 * labels, a failing wrap or a count of calls.
 */
#include "age/age.h"

#include <gtest/gtest.h>

#include "age/hybrid.h"
#include "age/internal/format/format.h"
#include "age/testutil_test.h"
#include "age/x25519.h"
#include "age/xwing.h"

namespace kiv::age {
namespace {

using namespace testutil;
namespace format = internal::format;

// An identity and the recipient made from it, so what is encrypted to `r` can be opened with `id`.
struct Kind {
  std::string name;
  std::shared_ptr<Identity> id;
  std::shared_ptr<Recipient> r;
};

// Makes fresh keys on each call. Tests use the order by index: 0 is x25519, 1 is hybrid and 2 is
// xwing.
std::vector<Kind> Kinds() {
  auto x = *GenerateX25519Identity();
  auto h = *GenerateHybridIdentity();
  auto w = *GenerateXWingIdentity();
  return {{"x25519", x, x->Recipient()}, {"hybrid", h, h->Recipient()}, {"xwing", w, w->Recipient()}};
}

TEST(AgeTest, RoundTripEveryKind) {
  for (const Kind& k : Kinds()) {
    // The sizes sit around the 65536-byte chunk of the age format: empty, one byte, one full
    // chunk, one byte more, and 200000, which is three full chunks and 3392 bytes.
    for (size_t n : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
      auto pt = Plain(n);
      auto file = EncryptTo({k.r}, pt);
      ASSERT_TRUE(file) << k.name << ": " << file.error().message();
      auto got = DecryptWith({k.id}, *file);
      ASSERT_TRUE(got) << k.name << " " << n << ": " << got.error().message();
      EXPECT_EQ(*got, pt) << k.name << " " << n;
    }
  }
}

TEST(AgeTest, ListErrors) {
  auto k = Kinds();
  // The list is tested before any recipient is used, so this error does not depend on the kind.
  EXPECT_EQ(EncryptTo({}, Plain(1)).error().message(), "no recipients specified");
  auto file = *EncryptTo({k[0].r}, Plain(1));
  EXPECT_EQ(DecryptWith({}, file).error().message(), "no identities specified");
  // Empty entries are refused, not followed.
  EXPECT_EQ(EncryptTo({k[0].r, nullptr}, Plain(1)).error().message(),
            "failed to wrap key for recipient #1: no recipient");
  EXPECT_EQ(DecryptWith({nullptr}, file).error().message(), "no identity given in the list");
}

TEST(AgeTest, LabelSetsBindRecipients) {
  auto k = Kinds();  // x25519, hybrid, xwing
  const std::string pqMix =
      "incompatible recipients: can't mix post-quantum and classic recipients, or the file would "
      "be vulnerable to quantum computers";
  // The classic recipient comes first here and second in the next case; the text is the same both
  // ways.
  EXPECT_EQ(EncryptTo({k[0].r, k[2].r}, Plain(1)).error().message(), pqMix);
  EXPECT_EQ(EncryptTo({k[1].r, k[0].r}, Plain(1)).error().message(), pqMix);
  // Hybrid and xwing carry equal label sets, so one file can hold a stanza for each.
  auto file = EncryptTo({k[1].r, k[2].r}, Plain(100));
  ASSERT_TRUE(file);
  SpanReader r(*file);
  auto p = format::Parse(r);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->header.Recipients.size(), 2u);
  for (const auto& s : p->header.Recipients) {
    ASSERT_EQ(s.Args.size(), 1u);
    // 1120 bytes of ciphertext are 8960 bits, which take 1494 base64 characters without padding.
    // The body below is the 16-byte file key and a 16-byte tag.
    EXPECT_EQ(s.Args[0].size(), 1494u) << s.Type;
    EXPECT_EQ(s.Body.size(), 32u);
  }
  EXPECT_EQ(p->header.Recipients[0].Type, "mlkem768x25519");
  EXPECT_EQ(p->header.Recipients[1].Type, "xwing");
  EXPECT_EQ(*DecryptWith({k[1].id}, *file), Plain(100));
  EXPECT_EQ(*DecryptWith({k[2].id}, *file), Plain(100));
}

// A recipient with its own label set.
class LabelledRecipient final : public Recipient, public RecipientWithLabels {
 public:
  explicit LabelledRecipient(std::vector<std::string> labels) : labels_(std::move(labels)) {}
  // Encrypt does not reach this method, because it prefers WrapWithLabels when an object offers
  // both.
  Result<std::vector<Stanza>> Wrap(std::span<const uint8_t>) const override {
    return std::vector<Stanza>{{"test", {}, {}}};
  }
  Result<Wrapped> WrapWithLabels(std::span<const uint8_t>) const override {
    return Wrapped{{{"test", {}, {}}}, labels_};
  }

 private:
  std::vector<std::string> labels_;
};

// The error lists the labels of the first recipient and then those of the one that differs, both
// sorted: {"b", "a"} is printed as "a" "b".
TEST(AgeTest, OtherLabelSets) {
  auto a = std::make_shared<LabelledRecipient>(std::vector<std::string>{"b", "a"});
  auto b = std::make_shared<LabelledRecipient>(std::vector<std::string>{"a", "b"});
  auto c = std::make_shared<LabelledRecipient>(std::vector<std::string>{"a"});
  auto none = std::make_shared<LabelledRecipient>(std::vector<std::string>{});
  EXPECT_TRUE(EncryptTo({a, b}, Plain(1)));  // sorted before comparing
  EXPECT_EQ(EncryptTo({a, c}, Plain(1)).error().message(),
            "incompatible recipients: [\"a\" \"b\"] and [\"a\"] can't be mixed");
  EXPECT_EQ(EncryptTo({none, c}, Plain(1)).error().message(),
            "incompatible recipients: [] and [\"a\"] can't be mixed");
}

// Has no label interface, so it goes through the plain Wrap path and counts as having no labels.
class FailingRecipient final : public Recipient {
 public:
  Result<std::vector<Stanza>> Wrap(std::span<const uint8_t>) const override {
    return Fail(Error::New("no luck"));
  }
};

TEST(AgeTest, WrapFailures) {
  auto k = Kinds();
  // The first recipient wraps without trouble, so the index in the message shows which entry of
  // the list failed.
  auto e = EncryptTo({k[0].r, std::make_shared<FailingRecipient>()}, Plain(1));
  EXPECT_EQ(e.error().message(), "failed to wrap key for recipient #1: no luck");
  // A low-order X25519 key, and an X-Wing key whose X25519 part is one.
  std::array<uint8_t, 32> zero{};
  e = EncryptTo({std::make_shared<X25519Recipient>(zero)}, Plain(1));
  EXPECT_EQ(e.error().message(), "failed to wrap key for recipient #0: bad input point: low order point");
  auto w = std::dynamic_pointer_cast<XWingRecipient>(k[2].r);
  std::vector<uint8_t> pk(w->pkM().begin(), w->pkM().end());
  // Keeps the ML-KEM part of a real key, 1184 bytes, and replaces the X25519 part with 32 new
  // bytes. The first of these is the lowest byte of u.
  pk.resize(1216, 0);
  pk[1184] = 1;  // u = 1, a point of order 4
  auto lowX = newXWingRecipient(pk);
  // The key is accepted when the recipient is made; the bad point shows only when a file key is
  // wrapped.
  ASSERT_TRUE(lowX);
  e = EncryptTo({*lowX}, Plain(1));
  EXPECT_EQ(e.error().message(),
            "failed to wrap key for recipient #0: xwing: X25519 ECDH: bad input point: low order point");
}

// Records its calls and never matches.
class CountingIdentity final : public Identity {
 public:
  Result<SecretBytes> Unwrap(std::span<const Stanza>) const override {
    ++calls;
    return Fail(ErrIncorrectIdentity);
  }
  // Mutable because Unwrap is const but must still count.
  mutable int calls = 0;
};

TEST(AgeTest, NativeIdentitiesFirst) {
  auto k = Kinds();
  auto file = *EncryptTo({k[0].r}, Plain(10));
  auto custom = std::make_shared<CountingIdentity>();
  // The custom identity stands first on purpose. Zero calls to it show that the native one was
  // moved ahead and that the search stopped at the match.
  std::vector<std::shared_ptr<Identity>> ids{custom, k[0].id};
  SpanReader r(file);
  ASSERT_TRUE(Decrypt(r, ids));
  EXPECT_EQ(custom->calls, 0);
  EXPECT_EQ(ids[0], k[0].id);  // the caller's list is reordered
  EXPECT_EQ(ids[1], custom);

  // Order inside each group is kept.
  auto c2 = std::make_shared<CountingIdentity>();
  std::vector<std::shared_ptr<Identity>> many{custom, k[1].id, c2, k[0].id};
  SpanReader r2(file);
  ASSERT_TRUE(Decrypt(r2, many));
  // The hybrid identity is tried first and does not match this X25519 file, then the X25519 one
  // opens it. The two custom ones keep their order behind.
  EXPECT_EQ(many, (std::vector<std::shared_ptr<Identity>>{k[1].id, k[0].id, custom, c2}));
}

// A file with the given stanzas, a MAC that cannot match, and a payload.
std::vector<uint8_t> FileWith(std::vector<format::Stanza> stanzas) {
  format::Header h;
  h.Recipients = std::move(stanzas);
  h.MAC.assign(32, 0);
  std::vector<uint8_t> out;
  format::VectorWriter w(out);
  EXPECT_TRUE(h.Marshal(w));
  // Adds 16 bytes in the place of the nonce and 16 more as payload, so the file does not end at
  // the header.
  out.resize(out.size() + 16 + 16, 0);
  return out;
}

TEST(AgeTest, NoIdentityMatched) {
  auto k = Kinds();
  // A header with no stanzas at all fails in the same way as one with only a foreign stanza.
  for (auto file : {FileWith({}), FileWith({{"other", {"a"}, {1, 2, 3}}})}) {
    auto two = DecryptWith({k[0].id, k[2].id}, file);
    EXPECT_EQ(two.error().message(), "no identity matched any of the recipients");
    EXPECT_TRUE(Is(two.error(), ErrNoIdentityMatch));
    // The marker, the stanza types and the two identities' errors.
    EXPECT_EQ(two.error().causes().size(), 4u);
    auto one = DecryptWith({k[0].id}, file);
    EXPECT_EQ(one.error().message(),
              "identity did not match any of the recipients: incorrect identity for recipient block");
    // The single identity's error is quoted in the text and is also kept as a cause, so it can
    // still be tested for.
    EXPECT_TRUE(Is(one.error(), ErrIncorrectIdentity));
  }
  // The record keeps every identity's error and the header's stanza types,
  // also behind later wraps.
  {
    // "other" appears twice to show that the types are kept in header order with repeats.
    auto file = FileWith({{"other", {"a"}, {1, 2, 3}}, {"ssh-ed25519", {"b"}, {4}}, {"other", {}, {}}});
    auto two = DecryptWith({k[0].id, k[2].id}, file);
    // The added wrap puts the record one level down, so the search has to descend into the causes.
    auto rec = AsNoIdentityMatch(Errorf("decrypt obj: {}", two.error()));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->StanzaTypes, (std::vector<std::string>{"other", "ssh-ed25519", "other"}));
    ASSERT_EQ(rec->Errors.size(), 2u);
    for (const auto& e : rec->Errors) EXPECT_TRUE(Is(e, ErrIncorrectIdentity)) << e.message();
    EXPECT_EQ(rec->Text(), "no identity matched any of the recipients");
    auto empty = AsNoIdentityMatch(DecryptWith({k[0].id}, FileWith({})).error());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->StanzaTypes.empty());
    EXPECT_EQ(empty->Errors.size(), 1u);
    EXPECT_FALSE(AsNoIdentityMatch(Error::New("other failure")));
  }
  // A second X-Wing identity does not open a file for the first.
  auto other = *GenerateXWingIdentity();
  auto file = *EncryptTo({k[2].r}, Plain(5));
  // With no stanzas to look at, the answer is still "not for me" and not a hard error.
  EXPECT_TRUE(Is(other->Unwrap({}).error(), ErrIncorrectIdentity));
  EXPECT_EQ(DecryptWith(Ids(other), file).error().message(),
            "identity did not match any of the recipients: incorrect identity for recipient block");
}

// The parsed header of a file and the bytes after it.
std::pair<format::Header, std::vector<uint8_t>> Split(const std::vector<uint8_t>& file) {
  // Gives the header and whatever its payload reader returns afterwards, nonce included. The loop
  // ends on any read error, the end of input among them.
  SpanReader r(file);
  auto p = format::Parse(r);
  EXPECT_TRUE(p);
  std::vector<uint8_t> rest, buf(4096);
  for (;;) {
    auto n = p->payload->Read(buf);
    if (!n) break;
    rest.insert(rest.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
  return {p->header, rest};
}

// The inverse of Split: marshals the header with the MAC it holds and appends the other bytes
// unchanged.
std::vector<uint8_t> Join(const format::Header& h, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> out;
  format::VectorWriter w(out);
  EXPECT_TRUE(h.Marshal(w));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(AgeTest, HeaderTampering) {
  auto k = Kinds();
  auto file = *EncryptTo({k[0].r}, Plain(10));
  auto [h, rest] = Split(file);
  // The tampering cases rest on this: an unchanged header must give back the same bytes, so a
  // later failure comes from the change and not from Split or Join.
  EXPECT_EQ(Join(h, rest), file);
  auto extra = h;
  // The X25519 stanza still yields the file key, so the added stanza is caught by the MAC alone.
  extra.Recipients.push_back({"unknown", {"x"}, {1, 2}});
  EXPECT_EQ(DecryptWith({k[0].id}, Join(extra, rest)).error().message(), "bad header MAC");
  auto badMac = h;
  badMac.MAC[0] ^= 1;
  EXPECT_EQ(DecryptWith({k[0].id}, Join(badMac, rest)).error().message(), "bad header MAC");
  // Ends right after the header.
  EXPECT_EQ(DecryptWith({k[0].id}, Join(h, {})).error().message(), "failed to read nonce: EOF");
  EXPECT_EQ(DecryptWith({k[0].id}, Join(h, {1, 2})).error().message(),
            "failed to read nonce: unexpected EOF");
  // Header errors keep their marks through the wrap.
  auto empty = DecryptWith({k[0].id}, {});
  EXPECT_EQ(empty.error().message(), "failed to read header: parsing age header: file is empty");
  EXPECT_TRUE(format::IsParseError(empty.error()));
}

TEST(AgeTest, HardErrorsStopDecryption) {
  auto k = Kinds();
  auto w = std::dynamic_pointer_cast<XWingIdentity>(k[2].id);
  auto good = *EncryptTo({k[2].r}, Plain(10));
  auto [h, rest] = Split(good);
  // A broken "xwing" stanza before the good one.
  auto broken = h;
  auto bad = h.Recipients[0];
  // One byte short of the 32-byte body. The good stanza behind it would open the file, but the
  // size error ends decryption first.
  bad.Body.resize(31);
  broken.Recipients.insert(broken.Recipients.begin(), bad);
  EXPECT_EQ(DecryptWith({k[2].id}, Join(broken, rest)).error().message(),
            "encrypted value has unexpected length");
  struct Case {
    format::Stanza s;
    std::shared_ptr<Identity> id;
    std::string error;
  };
  // 43 base64 characters without padding are 258 bits, enough for 32 bytes, all of them zero here.
  // This passes the length check and fails as a low-order point.
  const std::string share43(43, 'A');
  // "AAAA" decodes to three bytes, so it is valid base64 of the wrong length. The two hybrid cases
  // with it differ only in the body: at 31 bytes the body size is reported, at 32 the ciphertext
  // length, which shows the order of those checks.
  std::vector<Case> cases = {
      {{"X25519", {"a", "b"}, std::vector<uint8_t>(32)}, k[0].id, "invalid X25519 recipient block"},
      {{"X25519", {"!!"}, std::vector<uint8_t>(32)}, k[0].id,
       "failed to parse X25519 recipient: illegal base64 data at input byte 0"},
      {{"X25519", {"AAAA"}, std::vector<uint8_t>(32)}, k[0].id, "invalid X25519 recipient block"},
      {{"X25519", {share43}, std::vector<uint8_t>(32)}, k[0].id,
       "invalid X25519 recipient: bad input point: low order point"},
      {{"xwing", {}, std::vector<uint8_t>(32)}, k[2].id, "invalid xwing recipient block"},
      {{"xwing", {"AAAA"}, std::vector<uint8_t>(32)}, k[2].id,
       "invalid xwing ciphertext: expected 1120 bytes, got 3"},
      {{"mlkem768x25519", {"a", "b"}, std::vector<uint8_t>(32)}, k[1].id,
       "invalid mlkem768x25519 recipient block"},
      {{"mlkem768x25519", {"AAAA"}, std::vector<uint8_t>(31)}, k[1].id,
       "encrypted value has unexpected length"},
      {{"mlkem768x25519", {"AAAA"}, std::vector<uint8_t>(32)}, k[1].id,
       "invalid mlkem768x25519 recipient: xwing: invalid ciphertext length"},
  };
  // An X25519 body of the wrong size.
  {
    auto x = *EncryptTo({k[0].r}, Plain(1));
    auto [xh, xr] = Split(x);
    auto s = xh.Recipients[0];
    // The share stays the real one, so only the body size is wrong.
    s.Body.resize(33);
    cases.push_back({s, k[0].id, "invalid X25519 recipient block: incorrect file key size"});
  }
  for (const Case& c : cases) {
    // These errors come from Unwrap, before the MAC is looked at, so the zero MAC in the file does
    // not matter.
    auto e = DecryptWith({c.id}, FileWith({c.s}));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), c.error) << c.s.Type;
  }
}

TEST(AgeTest, HeaderLimitsOnWriting) {
  // Encrypt refuses a header that Parse would refuse.
  auto x = *GenerateX25519Identity();
  // The same recipient repeated 1025 times. Each entry wraps the key again and adds a stanza of
  // its own, so repeats count towards the limit.
  std::vector<std::shared_ptr<Recipient>> many(format::MaxStanzas + 1, x->Recipient());
  EXPECT_EQ(EncryptTo(many, Plain(1)).error().message(),
            "too many recipient stanzas: 1025, the limit is 1024");
  // Exactly 1024 stanzas are accepted, and reading the file back shows that the parser agrees on
  // the limit.
  many.pop_back();
  auto file = EncryptTo(many, Plain(1));
  ASSERT_TRUE(file);
  EXPECT_EQ(*DecryptWith(Ids(x), *file), Plain(1));
}

TEST(AgeTest, LateErrorsAfterPlaintext) {
  auto k = Kinds();
  // One full chunk, so the added byte lies after the last chunk and cannot be taken for part of
  // it.
  auto file = *EncryptTo({k[0].r}, Plain(65536));
  file.push_back(0);
  EXPECT_EQ(DecryptWith({k[0].id}, file).error().message(), "trailing data after end of encrypted file");
  // Takes off the added byte and 100 more, which cuts into the only chunk, so its tag no longer
  // verifies.
  file.resize(file.size() - 1 - 100);
  EXPECT_EQ(DecryptWith({k[0].id}, file).error().message(),
            "failed to decrypt and authenticate payload chunk, file may be corrupted or tampered with");
}

}  // namespace
}  // namespace kiv::age
