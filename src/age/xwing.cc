/*
 * Wraps a file key with a hybrid of ML-KEM-768 and X25519. WrapWithLabels runs both exchanges,
 * merges their secrets with Combine, derives a wrapping key from the result and the ciphertext,
 * and seals the file key; unwrap takes the same steps from the recipient's side. Public keys and
 * ciphertexts are both laid out with the ML-KEM part first and the 32 X25519 bytes last, and the
 * code that joins them must agree with the code that splits them. Identities are built from a
 * 32-byte seed, which is also what their text encodes.
 */
#include "age/xwing.h"

#include <algorithm>

#include "age/internal/bech32/bech32.h"
#include "age/internal/format/base64.h"
#include "age/primitives.h"
#include "crypto/x25519/x25519.h"
#include "strconv/quote.h"

namespace kiv::age {

namespace {

namespace bech32 = internal::bech32;
namespace mlkem = crypto::mlkem768;
namespace x = crypto::x25519;

constexpr std::string_view kStanzaType = "xwing";

std::string xwingLabel() { return std::string(versionLabel) + "/xwing"; }

// Used by both directions so that they can't drift apart. The whole ciphertext is the salt, which
// ties the wrapping key to both halves: a change to either one yields a different key.
SecretBytes xwingDeriveWrappingKey(std::span<const uint8_t> ss, std::span<const uint8_t> ct) {
  return hkdf32(ss, ct, xwingLabel());
}

}  // namespace

// Gives the stanza together with postQuantumLabel, which Wrap drops. Each call makes a new
// encapsulation and a new ephemeral key, so wrapping the same file key twice yields different
// stanzas.
Result<Wrapped> XWingRecipient::WrapWithLabels(std::span<const uint8_t> fileKey) const {
  auto m = mlkem::Encapsulate(pkM_);
  if (!m) return Fail(Errorf("xwing: invalid ML-KEM-768 key: {}", m.error().message()));
  SecretBytes ssM(m->ss);
  wipe(m->ss);
  SecretBytes ephemeral(x::ScalarSize);
  if (auto r = randomBytes(ephemeral.span()); !r) {
    return Fail(Errorf("xwing: generate X25519 ephemeral: {}", r.error().message()));
  }
  auto eph = x::PrivateKey::New(ephemeral);
  if (!eph) return Fail(Errorf("xwing: generate X25519 ephemeral: {}", eph.error().message()));
  const auto ctX = &eph->Public();
  auto ssXr = eph->ECDH(pkX_);
  if (!ssXr) return Fail(Errorf("xwing: X25519 ECDH: {}", ssXr.error().message()));
  SecretBytes ssX(*ssXr);
  wipe(*ssXr);

  // Besides the two secrets, Combine takes the X25519 ciphertext and public key. unwrap has to
  // pass the same four values in the same order, with its own public key in place of pkX_.
  auto ss = crypto::xwing::Combine(std::span<const uint8_t, 32>(ssM.data(), 32),
                                   std::span<const uint8_t, 32>(ssX.data(), 32), *ctX, pkX_);
  SecretBytes shared(ss);
  wipe(ss);
  // ML-KEM ciphertext first, then the ephemeral public key: 1088 + 32 = 1120 bytes, the
  // xwingCiphertextSize that unwrap insists on.
  std::vector<uint8_t> ct(m->ct.begin(), m->ct.end());
  ct.insert(ct.end(), ctX->begin(), ctX->end());
  auto key = xwingDeriveWrappingKey(shared, ct);
  auto body = aeadEncrypt(key, fileKey);
  if (!body) return Fail(Errorf("xwing: wrap file key: {}", body.error().message()));

  Stanza s;
  s.Type = std::string(kStanzaType);
  s.Args.push_back(internal::format::EncodeToString(ct));
  s.Body = std::move(*body);
  Wrapped w;
  w.stanzas.push_back(std::move(s));
  w.labels.emplace_back(postQuantumLabel);
  return w;
}

Result<std::vector<Stanza>> XWingRecipient::Wrap(std::span<const uint8_t> fileKey) const {
  auto w = WrapWithLabels(fileKey);
  if (!w) return Fail(w.error());
  // The explicit move is needed because `stanzas` is a member of the result; a plain return would
  // copy it.
  return std::move(w->stanzas);
}

// The byte order matches the split in newXWingRecipient: 1184 bytes of ML-KEM key, then 32 of
// X25519, 1216 in all.
std::string XWingRecipient::String() const {
  std::vector<uint8_t> b(pkM_.begin(), pkM_.end());
  b.insert(b.end(), pkX_.begin(), pkX_.end());
  return bech32::Encode(xwingRecipientHRP, b).value_or("");
}

// As multiUnwrap reads the errors, a foreign type or a failed authentication moves on to the next
// stanza, while a malformed "xwing" stanza stops the search.
Result<SecretBytes> XWingIdentity::unwrap(const Stanza& s) const {
  if (s.Type != kStanzaType) return Fail(ErrIncorrectIdentity);
  if (s.Args.size() != 1) return Fail(Error::New("invalid xwing recipient block"));
  auto ct = internal::format::DecodeString(s.Args[0]);
  if (!ct) return Fail(Errorf("failed to parse xwing recipient: {}", ct.error().message()));
  if (ct->size() != xwingCiphertextSize) {
    return Fail(Errorf("invalid xwing ciphertext: expected {} bytes, got {}", xwingCiphertextSize,
                       ct->size()));
  }
  // The body must be the file key plus the 16-byte tag. Testing that here spares both key
  // exchanges for a stanza that could not open.
  if (s.Body.size() != fileKeySize + 16) return Fail(errIncorrectCiphertextSize);
  auto ssMr = k_.DecapsulationKeyM().Decapsulate(std::span(*ct).first(mlkem::CiphertextSize));
  if (!ssMr) return Fail(Errorf("xwing: ML-KEM-768 decapsulate: {}", ssMr.error().message()));
  SecretBytes ssM(*ssMr);
  wipe(*ssMr);
  // The offset stays in bounds because the length was checked above: bytes 1088 to 1119 are the
  // X25519 part.
  std::span<const uint8_t, 32> ctX(ct->data() + mlkem::CiphertextSize, 32);
  auto ssXr = k_.ECDHX(ctX);
  if (!ssXr) return Fail(Errorf("xwing: X25519 ECDH: {}", ssXr.error().message()));
  SecretBytes ssX(*ssXr);
  wipe(*ssXr);
  auto ss = crypto::xwing::Combine(std::span<const uint8_t, 32>(ssM.data(), 32),
                                   std::span<const uint8_t, 32>(ssX.data(), 32), ctX,
                                   k_.PublicKeyX());
  SecretBytes shared(ss);
  wipe(ss);
  auto key = xwingDeriveWrappingKey(shared, *ct);
  auto fileKey = aeadDecrypt(key, fileKeySize, s.Body);
  if (!fileKey) {
    if (Is(fileKey.error(), errIncorrectCiphertextSize)) {
      return Fail(Error::New("invalid xwing recipient block: incorrect file key size"));
    }
    // ML-KEM decapsulation with the wrong key gives an unrelated secret instead of an error, so a
    // stanza meant for another recipient normally shows itself only when the body fails to
    // authenticate.
    return Fail(ErrIncorrectIdentity);
  }
  return fileKey;
}

Result<SecretBytes> XWingIdentity::Unwrap(std::span<const Stanza> stanzas) const {
  return multiUnwrap([this](const Stanza& s) { return unwrap(s); }, stanzas);
}

// Fills the fields directly, without the checks of newXWingRecipient, since both halves come from
// this identity's own key pair.
std::shared_ptr<XWingRecipient> XWingIdentity::Recipient() const {
  std::shared_ptr<XWingRecipient> r(new XWingRecipient());
  r->pkM_ = k_.DecapsulationKeyM().Encapsulation();
  r->pkX_ = k_.PublicKeyX();
  return r;
}

std::string XWingIdentity::String() const {
  return bech32::Encode(xwingSecretKeyHRP, k_.Seed()).value_or("");
}

Result<std::shared_ptr<XWingRecipient>> newXWingRecipient(std::span<const uint8_t> b) {
  if (b.size() != xwingPublicKeySize) {
    return Fail(Errorf("invalid X-Wing public key: expected {} bytes, got {}", xwingPublicKeySize,
                       b.size()));
  }
  // The ML-KEM half is validated when the recipient is made, so a bad key is reported while
  // parsing and not at the first wrap. The X25519 half is copied as it is.
  if (auto r = mlkem::CheckEncapsulationKey(b.first(mlkem::EncapsulationKeySize)); !r) {
    return Fail(Errorf("invalid X-Wing public key: ML-KEM-768: {}", r.error().message()));
  }
  std::shared_ptr<XWingRecipient> r(new XWingRecipient());
  std::copy_n(b.begin(), mlkem::EncapsulationKeySize, r->pkM_.begin());
  std::copy(b.begin() + mlkem::EncapsulationKeySize, b.end(), r->pkX_.begin());
  return r;
}

Result<std::shared_ptr<XWingIdentity>> newXWingIdentity(std::span<const uint8_t> seed) {
  if (seed.size() != xwingSeedSize) {
    return Fail(Errorf("invalid X-Wing seed: expected {} bytes, got {}", xwingSeedSize, seed.size()));
  }
  // The fixed-extent span requires exactly xwingSeedSize bytes, which the test above guarantees.
  auto k = crypto::xwing::PrivateKey::FromSeed(
      std::span<const uint8_t, xwingSeedSize>(seed.data(), seed.size()));
  return std::shared_ptr<XWingIdentity>(new XWingIdentity(std::move(k)));
}

// The local seed is wiped when it goes out of scope, whether or not the identity was made.
Result<std::shared_ptr<XWingIdentity>> GenerateXWingIdentity() {
  SecretBytes seed(xwingSeedSize);
  if (auto r = randomBytes(seed.span()); !r) {
    return Fail(Errorf("xwing: random seed: {}", r.error().message()));
  }
  return newXWingIdentity(seed);
}

Result<std::shared_ptr<XWingRecipient>> ParseXWingRecipient(std::string_view s) {
  auto d = bech32::Decode(s);
  if (!d) return Fail(Errorf("malformed recipient {}: {}", strconv::Quote(s), d.error().message()));
  if (d->hrp != xwingRecipientHRP) {
    return Fail(Errorf("malformed recipient {}: invalid type {}", strconv::Quote(s), strconv::Quote(d->hrp)));
  }
  // The prefix is tested before the length, so a key of another kind is reported as an invalid
  // type and not as a wrong size.
  auto r = newXWingRecipient(d->data);
  if (!r) return Fail(Errorf("malformed recipient {}: {}", strconv::Quote(s), r.error().message()));
  return r;
}

Result<std::shared_ptr<XWingIdentity>> ParseXWingIdentity(std::string_view s) {
  auto d = bech32::Decode(s);
  if (!d) return Fail(Errorf("malformed secret key: {}", d.error().message()));
  SecretBytes seed(d->data);
  // The decoder's copy is cleared before the first check that can return; `seed` wipes itself. The
  // errors quote just the prefix, not the secret text.
  wipe(d->data);
  if (d->hrp != xwingSecretKeyHRP) {
    return Fail(Errorf("malformed secret key: unknown type {}", strconv::Quote(d->hrp)));
  }
  auto id = newXWingIdentity(seed);
  if (!id) return Fail(Errorf("malformed secret key: {}", id.error().message()));
  return id;
}

}  // namespace kiv::age
