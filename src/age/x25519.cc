/*
 * Wraps a file key to an X25519 public key and recovers it with the matching secret key. Wrap
 * makes an ephemeral key pair, derives a wrapping key from the ECDH result and stores the
 * ephemeral public key as the stanza's argument; unwrap repeats the ECDH from the other side and
 * must feed HKDF the same salt and label. The Parse functions and String convert both key types to
 * and from Bech32, and parsed or generated secrets pass through newX25519IdentityFromScalar.
 */
#include "age/x25519.h"

#include <algorithm>

#include "age/internal/bech32/bech32.h"
#include "age/internal/format/base64.h"
#include "age/primitives.h"
#include "crypto/x25519/x25519.h"
#include "strconv/quote.h"

namespace kiv::age {

namespace {

namespace x = crypto::x25519;
namespace bech32 = internal::bech32;

constexpr std::string_view kStanzaType = "X25519";

std::string x25519Label() { return std::string(versionLabel) + "/X25519"; }

std::vector<uint8_t> Concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  std::vector<uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

Result<std::vector<Stanza>> X25519Recipient::Wrap(std::span<const uint8_t> fileKey) const {
  SecretBytes ephemeral(x::ScalarSize);
  if (auto r = randomBytes(ephemeral.span()); !r) return Fail(r.error());
  auto e = x::PrivateKey::New(ephemeral);
  if (!e) return Fail(e.error());
  // Points into `e`, so `e` has to outlive the uses of `share` below.
  const auto share = &e->Public();
  auto shared = e->ECDH(theirPublicKey);
  if (!shared) return Fail(shared.error());
  // The secret moves into a self-wiping buffer and the plain array is cleared at once, so the
  // early returns below leave no copy in it.
  SecretBytes sharedSecret(*shared);
  wipe(*shared);

  Stanza s;
  s.Type = std::string(kStanzaType);
  s.Args.push_back(internal::format::EncodeToString(*share));
  // The salt is the ephemeral share followed by the recipient's key, 64 bytes in that order.
  // unwrap builds the same salt from its own public key; a change on one side alone makes the
  // stanzas impossible to open.
  auto key = hkdf32(sharedSecret, Concat(*share, theirPublicKey), x25519Label());
  auto body = aeadEncrypt(key, fileKey);
  if (!body) return Fail(body.error());
  s.Body = std::move(*body);
  return std::vector<Stanza>{std::move(s)};
}

std::string X25519Recipient::String() const {
  return bech32::Encode(x25519RecipientHRP, theirPublicKey).value_or("");
}

// The choice of error steers multiUnwrap. Another stanza type, or a body that does not
// authenticate, gives ErrIncorrectIdentity and the search goes on; a malformed X25519 stanza gives
// a different error and ends it.
Result<SecretBytes> X25519Identity::unwrap(const Stanza& s) const {
  if (s.Type != kStanzaType) return Fail(ErrIncorrectIdentity);
  if (s.Args.size() != 1) return Fail(Error::New("invalid X25519 recipient block"));
  auto share = internal::format::DecodeString(s.Args[0]);
  if (!share) return Fail(Errorf("failed to parse X25519 recipient: {}", share.error().message()));
  if (share->size() != x::PointSize) return Fail(Error::New("invalid X25519 recipient block"));
  auto shared = key_.ECDH(*share);
  if (!shared) return Fail(Errorf("invalid X25519 recipient: {}", shared.error().message()));
  SecretBytes sharedSecret(*shared);
  wipe(*shared);
  auto key = hkdf32(sharedSecret, Concat(*share, ourPublicKey_), x25519Label());
  auto fileKey = aeadDecrypt(key, fileKeySize, s.Body);
  if (!fileKey) {
    if (Is(fileKey.error(), errIncorrectCiphertextSize)) {
      return Fail(Error::New("invalid X25519 recipient block: incorrect file key size"));
    }
    // A well-formed stanza for someone else's X25519 key fails just here, so this means "try the
    // next one" and not a broken file.
    return Fail(ErrIncorrectIdentity);
  }
  return fileKey;
}

Result<SecretBytes> X25519Identity::Unwrap(std::span<const Stanza> stanzas) const {
  return multiUnwrap([this](const Stanza& s) { return unwrap(s); }, stanzas);
}

std::shared_ptr<X25519Recipient> X25519Identity::Recipient() const {
  return std::make_shared<X25519Recipient>(ourPublicKey_);
}

std::string X25519Identity::String() const {
  return bech32::Encode(x25519SecretKeyHRP, secretKey_).value_or("");
}

// Both parsing and generation end here. The raw scalar is kept beside the loaded key because
// String encodes it again.
Result<std::shared_ptr<X25519Identity>> newX25519IdentityFromScalar(std::span<const uint8_t> secretKey) {
  if (secretKey.size() != x::ScalarSize) return Fail(Error::New("invalid X25519 secret key"));
  auto key = x::PrivateKey::New(secretKey);
  if (!key) return Fail(key.error());
  return std::shared_ptr<X25519Identity>(new X25519Identity(SecretBytes(secretKey), std::move(*key)));
}

Result<std::shared_ptr<X25519Identity>> GenerateX25519Identity() {
  SecretBytes k(x::ScalarSize);
  if (auto r = randomBytes(k.span()); !r) return Fail(r.error());
  return newX25519IdentityFromScalar(k);
}

Result<std::shared_ptr<X25519Recipient>> ParseX25519Recipient(std::string_view s) {
  auto d = bech32::Decode(s);
  if (!d) return Fail(Errorf("malformed recipient {}: {}", strconv::Quote(s), d.error().message()));
  if (d->hrp != x25519RecipientHRP) {
    return Fail(Errorf("malformed recipient {}: invalid type {}", strconv::Quote(s), strconv::Quote(d->hrp)));
  }
  // Checked before the copy, since `pk` has room for exactly 32 bytes.
  if (d->data.size() != x::PointSize) {
    return Fail(Errorf("malformed recipient {}: invalid X25519 public key", strconv::Quote(s)));
  }
  std::array<uint8_t, 32> pk;
  std::copy(d->data.begin(), d->data.end(), pk.begin());
  return std::make_shared<X25519Recipient>(pk);
}

// Unlike ParseX25519Recipient, the messages leave out the input text, because it holds the secret.
Result<std::shared_ptr<X25519Identity>> ParseX25519Identity(std::string_view s) {
  auto d = bech32::Decode(s);
  if (!d) return Fail(Errorf("malformed secret key: {}", d.error().message()));
  SecretBytes key(d->data);
  // Cleared before the prefix is checked, so a rejected key does not stay in the decoder's buffer
  // either.
  wipe(d->data);
  if (d->hrp != x25519SecretKeyHRP) {
    return Fail(Errorf("malformed secret key: unknown type {}", strconv::Quote(d->hrp)));
  }
  auto id = newX25519IdentityFromScalar(key);
  if (!id) return Fail(Errorf("malformed secret key: {}", id.error().message()));
  return id;
}

}  // namespace kiv::age
