/*
 * Turns raw bytes into checked key objects and runs signing, verification and recovery through
 * libsecp256k1. Parsed or recovered keys are brought to the 65-byte uncompressed form, from which
 * KeyAccess builds the object. The message-level calls hash with SHA-256 and then use the
 * digest-level ones. Library calls share the context that Init installs, so Init must run before a
 * key is parsed or used.
 */
#include "crypto/secp256k1/secp256k1.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>
#include <secp256k1_recovery.h>

#include "cache/lru/lru.h"
#include "crypto/cb58/cb58.h"
#include "crypto/hash/hashing.h"
#include "crypto/keccak/keccak.h"
#include "crypto/secp256k1/curve.h"
#include "crypto/secp256k1/glue.h"
#include "crypto/secp256k1/recover_cache.h"
#include "errors/panic.h"

namespace kiv::crypto::secp256k1 {

void SetContext(const secp256k1_context* ctx);  // glue.cc
void InitCurve();                               // curve.cc
void InitRecoverCache();                        // recover_cache.cc

// Fills the private fields of both key classes. The point must be on the curve and, for a private
// key, belong to d: nothing here checks that the two match.
struct KeyAccess {
  static PublicKey Make(const Point& p) {
    PublicKey k;
    k.point_ = p;
    k.bytes_ = CompressPubkey(p);
    k.valid_ = true;
    return k;
  }
  static PrivateKey Make(std::span<const uint8_t, 32> d, const Point& p) {
    PrivateKey k;
    std::memcpy(k.bytes_.data(), d.data(), 32);
    k.point_ = p;
    k.valid_ = true;
    return k;
  }
};

namespace {

Point PointFromUncompressed(const uint8_t* enc65) {
  Point p;
  std::memcpy(p.X.data(), enc65 + 1, 32);
  std::memcpy(p.Y.data(), enc65 + 33, 32);
  return p;
}

}  // namespace

// ---- PublicKey ----

ids::ShortID PublicKey::Address() const {
  auto c = CompressedBytes();
  auto h = crypto::hash::PubkeyBytesToAddress(c);
  return *ids::ToShortID(h);
}

// Needs a valid key. An absent one holds the point (0, 0), which is off the curve as 0 is not 0 +
// 7, so CompressPubkey would stop the process; Address has the same precondition.
std::array<uint8_t, PublicKeyLen> PublicKey::CompressedBytes() const {
  return CompressPubkey(point_);
}

std::string PublicKey::String() const {
  if (!valid_) return "null";
  return *crypto::cb58::Encode(bytes_);
}

bool PublicKey::VerifyHash(std::span<const uint8_t> hash, std::span<const uint8_t> sig) const {
  if (!valid_ || hash.size() != 32 || sig.size() != SignatureLen) return false;
  return secp256k1_ext_ecdsa_verify(context(), sig.data(), hash.data(), bytes_.data(),
                                    bytes_.size()) == 1;
}

Result<PublicKey> ToPublicKey(std::span<const uint8_t> b) {
  if (b.size() != 33 && b.size() != 65) return Fail(ErrInvalidPublicKey);
  uint8_t enc[65];
  // Both encodings are normalised to the uncompressed form, so a key read from 33 bytes equals the
  // same key read from 65.
  if (secp256k1_ext_reencode_pubkey(context(), enc, sizeof(enc), b.data(), b.size()) != 1)
    return Fail(ErrInvalidPublicKey);
  return KeyAccess::Make(PointFromUncompressed(enc));
}

// ---- PrivateKey ----

PrivateKey::~PrivateKey() { Wipe(); }

void PrivateKey::Wipe() {
  // Unlike a plain memset before destruction, OPENSSL_cleanse is not optimised away. The point is
  // public and stays, while the cleared flag turns the key absent.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  valid_ = false;
}

PrivateKey::PrivateKey(const PrivateKey& o) : bytes_(o.bytes_), point_(o.point_), valid_(o.valid_) {}

PrivateKey& PrivateKey::operator=(const PrivateKey& o) {
  if (this != &o) {
    bytes_ = o.bytes_;
    point_ = o.point_;
    valid_ = o.valid_;
  }
  return *this;
}

// Moving a std::array of bytes copies it, so the source still holds the secret until it is wiped
// here.
PrivateKey::PrivateKey(PrivateKey&& o) noexcept : bytes_(o.bytes_), point_(o.point_), valid_(o.valid_) {
  o.Wipe();
}

PrivateKey& PrivateKey::operator=(PrivateKey&& o) noexcept {
  // Without this test a self-move would wipe the key.
  if (this != &o) {
    bytes_ = o.bytes_;
    point_ = o.point_;
    valid_ = o.valid_;
    o.Wipe();
  }
  return *this;
}

bool operator==(const PrivateKey& a, const PrivateKey& b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ. The point is left out since it
  // follows from the secret.
  return a.valid_ == b.valid_ && CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), 32) == 0;
}

PublicKey PrivateKey::PublicKey() const {
  if (!valid_) return {};
  return KeyAccess::Make(point_);
}

ids::ShortID PrivateKey::Address() const { return PublicKey().Address(); }

Result<Signature> PrivateKey::SignHashArray(std::span<const uint8_t> hash) const {
  if (!valid_) return Fail(ErrInvalidKey);
  return secp256k1::Sign(hash, bytes_);
}

Result<std::vector<uint8_t>> PrivateKey::SignHash(std::span<const uint8_t> hash) const {
  auto sig = SignHashArray(hash);
  if (!sig) return Fail(sig.error());
  return std::vector<uint8_t>(sig->begin(), sig->end());
}

Result<Signature> PrivateKey::SignArray(std::span<const uint8_t> msg) const {
  auto digest = crypto::hash::ComputeHash256Array(msg);
  return SignHashArray(digest);
}

Result<std::vector<uint8_t>> PrivateKey::Sign(std::span<const uint8_t> msg) const {
  auto sig = SignArray(msg);
  if (!sig) return Fail(sig.error());
  return std::vector<uint8_t>(sig->begin(), sig->end());
}

std::string PrivateKey::String() const {
  if (!valid_) return "null";
  return std::string(PrivateKeyPrefix) + *crypto::cb58::Encode(bytes_);
}

Result<void> PrivateKey::UnmarshalText(std::string_view text) {
  if (text == "null") return {};
  if (text.size() < PrivateKeyPrefix.size() || !text.starts_with(PrivateKeyPrefix))
    return Fail(errMissingPrefix);
  auto decoded = crypto::cb58::Decode(text.substr(PrivateKeyPrefix.size()));
  if (!decoded) return Fail(decoded.error());
  auto key = ToPrivateKey(*decoded);
  // The decoded secret is wiped before the result is examined, so the error path leaves no copy in
  // this buffer either.
  OPENSSL_cleanse(decoded->data(), decoded->size());
  if (!key) return Fail(key.error());
  *this = std::move(*key);
  return {};
}

Result<void> PrivateKey::UnmarshalJSON(std::string_view text) {
  // The size test keeps a lone quote mark from counting as both ends of a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return UnmarshalText(text);
}

Result<PrivateKey> ToPrivateKey(std::span<const uint8_t> b) {
  if (b.size() != PrivateKeyLen) return Fail(errInvalidPrivateKeyLength);
  // N with its most significant byte first, so memcmp over 32 bytes gives numeric order: N itself
  // compares equal and is refused, while N - 1, ending in 0x40, passes.
  static constexpr uint8_t kN[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  // Byte-wise big-endian comparison; no big integer holds the secret.
  bool tooBig = std::memcmp(b.data(), kN, 32) >= 0;
  uint8_t any = 0;
  // Reads all the bytes, even after a non-zero one, so the loop's length tells nothing about the
  // secret.
  for (uint8_t x : b) any |= x;
  bool zero = any == 0;
  if (tooBig) return Fail(errKeyNotBelowN);
  if (zero) return Fail(errKeyZero);
  // Generator multiplication through the library's constant-time entry.
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(context(), &pub, b.data()) != 1) return Fail(ErrInvalidKey);
  uint8_t enc[65];
  size_t len = sizeof(enc);
  secp256k1_ec_pubkey_serialize(context(), enc, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return KeyAccess::Make(b.first<32>(), PointFromUncompressed(enc));
}

// ---- free functions ----

Result<Signature> Sign(std::span<const uint8_t> digest, std::span<const uint8_t> secret) {
  if (digest.size() != 32) return Fail(ErrInvalidMsgLen);
  // The length is tested first because the library reads 32 bytes from a bare pointer; it then
  // refuses zero and values from N up.
  if (secret.size() != 32 || secp256k1_ec_seckey_verify(context(), secret.data()) != 1)
    return Fail(ErrInvalidKey);
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), secret.data(),
                                       secp256k1_nonce_function_rfc6979, nullptr) != 1)
    return Fail(ErrSignFailed);
  Signature out{};
  int recid = 0;
  // Writes R ‖ S to the first 64 bytes and returns the recovery ID apart, so the ID is stored
  // separately at offset 64.
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &sig);
  out[RecoveryIDOffset] = static_cast<uint8_t>(recid);
  return out;
}

Result<PublicKey> RecoverPublicKeyFromHash(std::span<const uint8_t> hash,
                                           std::span<const uint8_t> sig) {
  if (hash.size() != 32) return Fail(ErrInvalidMsgLen);
  if (sig.size() != SignatureLen) return Fail(ErrInvalidSigLen);
  // Checked here so that a hostile recovery ID is an error, not a stop.
  if (sig[RecoveryIDOffset] > 3) return Fail(ErrInvalidRecoveryID);
  uint8_t enc[65];
  if (secp256k1_ext_ecdsa_recover(context(), enc, sig.data(), hash.data()) != 1)
    return Fail(ErrRecoverFailed);
  return KeyAccess::Make(PointFromUncompressed(enc));
}

Result<PublicKey> RecoverPublicKey(std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  auto digest = crypto::hash::ComputeHash256Array(msg);
  return RecoverPublicKeyFromHash(digest, sig);
}

std::array<uint8_t, PublicKeyLen> CompressPubkey(const Point& p) {
  uint8_t enc[65];
  // The library parses tagged encodings, so 0x04 is put before X ‖ Y. Parsing also checks the
  // curve equation, which is how a bad point is caught.
  enc[0] = 0x04;
  std::memcpy(enc + 1, p.X.data(), 32);
  std::memcpy(enc + 33, p.Y.data(), 32);
  std::array<uint8_t, PublicKeyLen> out{};
  if (secp256k1_ext_reencode_pubkey(context(), out.data(), out.size(), enc, sizeof(enc)) != 1)
    kiv::Panic("libsecp256k1 error");
  return out;
}

ethcommon::Address PubkeyToAddress(const Point& p) {
  auto h = crypto::keccak::Keccak256({p.X, p.Y});
  ethcommon::Address a;
  std::memcpy(a.data(), h.data() + 12, 20);
  return a;
}

Bytes32 Keccak256(std::initializer_list<std::span<const uint8_t>> data) {
  return crypto::keccak::Keccak256(data);
}

// Runs once; a later call returns at once and leaves the cache and context in place for code that
// holds references to them. The flag has no lock, so the first call belongs in single-threaded
// start-up.
void Init() {
  static bool done = false;
  if (done) return;
  done = true;
  InitRecoverCache();
  InitCurve();
  SetContext(secp256k1_context_create_sign_verify());
}

}  // namespace kiv::crypto::secp256k1
