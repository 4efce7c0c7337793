/*
 * Wraps a file key for a hybrid post-quantum recipient into one stanza, and opens such stanzas
 * with the matching identity. WrapWithLabels and unwrap mirror each other: both must use the same
 * info string and empty associated data, or Open fails. Text and raw bytes become key objects
 * through newHybridRecipient and newHybridIdentity, which check them first, so the parsing and
 * generating functions end in those calls.
 */
#include "age/hybrid.h"

#include <algorithm>

#include "age/internal/bech32/bech32.h"
#include "age/internal/format/base64.h"
#include "age/primitives.h"
#include "crypto/hpke/hpke.h"
#include "strconv/quote.h"

namespace kiv::age {

namespace {

namespace bech32 = internal::bech32;
namespace xwing = crypto::xwing;

constexpr std::string_view kStanzaType = "mlkem768x25519";

std::string hybridInfo() { return std::string(domainLabel) + "/mlkem768x25519"; }

}  // namespace

Result<Wrapped> HybridRecipient::WrapWithLabels(std::span<const uint8_t> fileKey) const {
  const std::string info = hybridInfo();
  auto sender = crypto::hpke::SetupBaseS(pk_, bytesOf(info));
  if (!sender) return Fail(Errorf("failed to set up HPKE sender: {}", sender.error().message()));
  auto ct = sender->ctx.Seal({}, fileKey);
  if (!ct) return Fail(Errorf("failed to encrypt file key: {}", ct.error().message()));
  Stanza s;
  s.Type = std::string(kStanzaType);
  s.Args.push_back(internal::format::EncodeToString(sender->enc));
  s.Body = std::move(*ct);
  Wrapped w;
  w.stanzas.push_back(std::move(s));
  w.labels.emplace_back(postQuantumLabel);
  return w;
}

// Drops the labels, so a caller that needs them must use WrapWithLabels.
Result<std::vector<Stanza>> HybridRecipient::Wrap(std::span<const uint8_t> fileKey) const {
  auto w = WrapWithLabels(fileKey);
  if (!w) return Fail(w.error());
  return std::move(w->stanzas);
}

std::string HybridRecipient::String() const {
  return bech32::Encode(hybridRecipientHRP, pk_).value_or("");
}

Result<SecretBytes> HybridIdentity::unwrap(const Stanza& s) const {
  // A foreign stanza type gives ErrIncorrectIdentity, whereas a malformed stanza of this type gets
  // an error of its own.
  if (s.Type != kStanzaType) return Fail(ErrIncorrectIdentity);
  if (s.Args.size() != 1) return Fail(Error::New("invalid mlkem768x25519 recipient block"));
  auto enc = internal::format::DecodeString(s.Args[0]);
  if (!enc) {
    return Fail(Errorf("failed to parse mlkem768x25519 recipient: {}", enc.error().message()));
  }
  // The body is the sealed file key plus a 16-byte authentication tag. Checking the length here
  // rejects other sizes before any key operation.
  if (s.Body.size() != fileKeySize + 16) return Fail(errIncorrectCiphertextSize);
  const std::string info = hybridInfo();
  auto ctx = crypto::hpke::SetupBaseR(*enc, k_, bytesOf(info));
  if (!ctx) return Fail(Errorf("invalid mlkem768x25519 recipient: {}", ctx.error().message()));
  auto pt = ctx->Open({}, s.Body);
  // ML-KEM decapsulation with the wrong key yields a different secret rather than an error, so a
  // mismatch shows up here. An altered body looks the same.
  if (!pt) return Fail(ErrIncorrectIdentity);
  SecretBytes fileKey(*pt);
  // Must follow the construction of fileKey, which reads this buffer.
  wipe(*pt);
  return fileKey;
}

Result<SecretBytes> HybridIdentity::Unwrap(std::span<const Stanza> stanzas) const {
  return multiUnwrap([this](const Stanza& s) { return unwrap(s); }, stanzas);
}

std::shared_ptr<HybridRecipient> HybridIdentity::Recipient() const {
  auto pk = k_.Public();
  // The result is dereferenced without a test, which relies on a public key derived from k_
  // passing CheckPublicKey.
  return *newHybridRecipient(pk);
}

std::string HybridIdentity::String() const {
  return bech32::Encode(hybridSecretKeyHRP, k_.Seed()).value_or("");
}

Result<std::shared_ptr<HybridRecipient>> newHybridRecipient(std::span<const uint8_t> b) {
  if (!xwing::CheckPublicKey(b)) return Fail(Error::New("invalid MLKEM768-X25519 public key"));
  std::shared_ptr<HybridRecipient> r(new HybridRecipient());
  // The copy has no bound of its own; it depends on the check above having fixed the length of b.
  std::copy(b.begin(), b.end(), r->pk_.begin());
  return r;
}

Result<std::shared_ptr<HybridIdentity>> newHybridIdentity(std::span<const uint8_t> b) {
  if (b.size() != xwing::SeedSize) return Fail(Error::New("invalid MLKEM768-X25519 secret key"));
  // A fixed-extent span requires exactly SeedSize bytes, so the size test has to come first.
  auto k = xwing::PrivateKey::FromSeed(std::span<const uint8_t, xwing::SeedSize>(b.data(), b.size()));
  return std::shared_ptr<HybridIdentity>(new HybridIdentity(std::move(k)));
}

Result<std::shared_ptr<HybridIdentity>> GenerateHybridIdentity() {
  SecretBytes seed(xwing::SeedSize);
  if (auto r = randomBytes(seed.span()); !r) {
    return Fail(Errorf("failed to generate post-quantum identity: {}", r.error().message()));
  }
  return newHybridIdentity(seed);
}

Result<std::shared_ptr<HybridRecipient>> ParseHybridRecipient(std::string_view s) {
  auto d = bech32::Decode(s);
  if (!d) return Fail(Errorf("malformed recipient {}: {}", strconv::Quote(s), d.error().message()));
  // This HRP contains a '1' itself. Decode splits at the last one, so "age1pq1..." yields
  // "age1pq".
  if (d->hrp != hybridRecipientHRP) {
    return Fail(Errorf("malformed recipient {}: invalid type {}", strconv::Quote(s), strconv::Quote(d->hrp)));
  }
  auto r = newHybridRecipient(d->data);
  if (!r) return Fail(Errorf("malformed recipient {}: {}", strconv::Quote(s), r.error().message()));
  return r;
}

Result<std::shared_ptr<HybridIdentity>> ParseHybridIdentity(std::string_view s) {
  auto d = bech32::Decode(s);
  // Unlike the recipient parser, these messages leave out the input text, because it is the
  // secret.
  if (!d) return Fail(Errorf("malformed secret key: {}", d.error().message()));
  SecretBytes seed(d->data);
  // Wiped before the type check so that the early return below also leaves no seed in the decoded
  // buffer.
  wipe(d->data);
  if (d->hrp != hybridSecretKeyHRP) {
    return Fail(Errorf("malformed secret key: unknown type {}", strconv::Quote(d->hrp)));
  }
  auto id = newHybridIdentity(seed);
  if (!id) return Fail(Errorf("malformed secret key: {}", id.error().message()));
  return id;
}

}  // namespace kiv::age
