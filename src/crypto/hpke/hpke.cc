/*
 * Turns a KEM shared secret into an encryption context and seals or opens a numbered series of
 * messages with it. The setup functions obtain the secret by encapsulation or decapsulation, and
 * KeySchedule derives the AEAD key and base nonce from it through the labelled HKDF steps. Both
 * sides must use the same info and process messages in the same order, since the nonce depends on
 * a counter that is not sent. Temporary copies of secrets are wiped along the way.
 */
#include "crypto/hpke/hpke.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include <openssl/crypto.h>

#include "crypto/hkdf/hkdf.h"
#include "errors/panic.h"

namespace kiv::crypto::hpke {

namespace {

constexpr std::string_view kVersion = "HPKE-v1";

// "HPKE" then the three identifiers, big-endian.
constexpr std::array<uint8_t, 10> kSuiteID{
    'H', 'P', 'K', 'E', KEMXWing >> 8, KEMXWing & 0xFF, KDFHKDFSHA256 >> 8, KDFHKDFSHA256 & 0xFF,
    AEADChaCha20Poly1305 >> 8, AEADChaCha20Poly1305 & 0xFF};

// The concatenation of byte strings, sized once.
std::vector<uint8_t> Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  // One allocation of the final size, so no partial copy of a secret part is left behind by
  // growth.
  std::vector<uint8_t> out(n);
  size_t off = 0;
  for (auto p : parts) {
    // An empty span may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (!p.empty()) std::memcpy(out.data() + off, p.data(), p.size());
    off += p.size();
  }
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Prefixes the input with the version, suite and label, so equal inputs under different labels or
// suites give unrelated keys. The salt goes in unlabelled.
std::array<uint8_t, hkdf::HashSize> LabeledExtract(std::span<const uint8_t> salt,
                                                   std::string_view label,
                                                   std::span<const uint8_t> ikm) {
  auto labeled = Concat({Bytes(kVersion), kSuiteID, Bytes(label), ikm});
  auto prk = hkdf::Extract(salt, labeled);
  // The concatenation holds a copy of ikm, which may be secret.
  OPENSSL_cleanse(labeled.data(), labeled.size());
  return prk;
}

void LabeledExpand(std::span<const uint8_t> prk, std::string_view label,
                   std::span<const uint8_t> info, std::span<uint8_t> out) {
  // The output length, big-endian, is part of the input: 32 is encoded as 00 20 and 12 as 00 0C.
  // Sizes too large for two bytes are far above the limit of Expand, which then fails.
  const uint8_t len[2] = {static_cast<uint8_t>(out.size() >> 8), static_cast<uint8_t>(out.size() & 0xFF)};
  auto labeled = Concat({len, Bytes(kVersion), kSuiteID, Bytes(label), info});
  if (!hkdf::Expand(prk, labeled, out)) Panic("hpke: expansion too long");
}

}  // namespace

Context::Context(chacha20poly1305::Aead aead, std::span<const uint8_t, 12> base_nonce)
    : aead_(std::move(aead)) {
  std::copy(base_nonce.begin(), base_nonce.end(), base_nonce_.begin());
}

// A moved-from context still holds its nonce bytes, as moving an array copies it, and its own
// destructor wipes them.
Context::~Context() { OPENSSL_cleanse(base_nonce_.data(), base_nonce_.size()); }

std::array<uint8_t, 12> Context::Nonce() const {
  std::array<uint8_t, 12> n = base_nonce_;
  // XORs the sequence number, big-endian, into the last eight bytes. Number 0 leaves the base
  // nonce as it is, 1 flips the lowest bit of byte 11, and 256 the lowest bit of byte 10; bytes 0
  // to 3 do not change.
  for (int i = 0; i < 8; ++i) n[11 - i] ^= static_cast<uint8_t>(seq_ >> (8 * i));
  return n;
}

Result<std::vector<uint8_t>> Context::Seal(std::span<const uint8_t> aad,
                                           std::span<const uint8_t> pt) {
  // Stopping here keeps seq_ from wrapping to 0 and reusing a nonce under the same key.
  if (seq_ == UINT64_MAX) return Fail(ErrMessageLimit);
  auto ct = aead_.Seal(Nonce(), pt, aad);
  ++seq_;
  return ct;
}

Result<std::vector<uint8_t>> Context::Open(std::span<const uint8_t> aad,
                                           std::span<const uint8_t> ct) {
  if (seq_ == UINT64_MAX) return Fail(ErrMessageLimit);
  auto pt = aead_.Open(Nonce(), ct, aad);
  // The counter stays put on failure, so a bad message does not cost the receiver its place and
  // the right one can still be opened.
  if (!pt) return Fail(ErrOpen);
  ++seq_;
  return pt;
}

Context KeySchedule(std::span<const uint8_t, xwing::SharedKeySize> shared,
                    std::span<const uint8_t> info) {
  // Base mode: mode 0, empty PSK and PSK ID.
  auto psk_id_hash = LabeledExtract({}, "psk_id_hash", {});
  // The caller's info enters here, so a differing info changes the key and the nonce.
  auto info_hash = LabeledExtract({}, "info_hash", info);
  const uint8_t mode[1] = {0x00};
  auto context = Concat({mode, psk_id_hash, info_hash});
  // The shared secret takes the salt position and the input key material is empty.
  auto secret = LabeledExtract(shared, "secret", {});
  std::array<uint8_t, chacha20poly1305::KeySize> key;
  std::array<uint8_t, 12> base_nonce;
  LabeledExpand(secret, "key", context, key);
  LabeledExpand(secret, "base_nonce", context, base_nonce);
  auto aead = chacha20poly1305::Aead::New(key);
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(key.data(), key.size());
  // The context keeps its own copy of the nonce, so the local one can be wiped next.
  Context ctx(std::move(*aead), base_nonce);
  OPENSSL_cleanse(base_nonce.data(), base_nonce.size());
  return ctx;
}

// The result is fixed by the inputs: reusing eseed with the same pkR and info repeats the key and
// nonces.
Result<Sender> SetupBaseSDerand(std::span<const uint8_t> pkR, std::span<const uint8_t> info,
                                std::span<const uint8_t, xwing::EncapsulationSeedSize> eseed) {
  auto e = xwing::EncapsulateDerand(pkR, eseed);
  if (!e) return Fail(e.error());
  Sender s{e->ct, KeySchedule(e->ss, info)};
  OPENSSL_cleanse(e->ss.data(), e->ss.size());
  return s;
}

Result<Sender> SetupBaseS(std::span<const uint8_t> pkR, std::span<const uint8_t> info) {
  auto e = xwing::Encapsulate(pkR);
  if (!e) return Fail(e.error());
  Sender s{e->ct, KeySchedule(e->ss, info)};
  OPENSSL_cleanse(e->ss.data(), e->ss.size());
  return s;
}

Result<Context> SetupBaseR(std::span<const uint8_t> enc, const xwing::PrivateKey& skR,
                           std::span<const uint8_t> info) {
  auto ss = skR.Decapsulate(enc);
  if (!ss) return Fail(ss.error());
  // A mismatch in info is not noticed here; it shows when the first Open fails.
  Context ctx = KeySchedule(*ss, info);
  OPENSSL_cleanse(ss->data(), ss->size());
  return ctx;
}

}  // namespace kiv::crypto::hpke
