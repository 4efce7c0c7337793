/*
 * Derives a tree of extended keys by splitting HMAC-SHA512 output in two: the left 32 bytes feed
 * the key and the right 32 become the chain code. NewMasterKey starts a tree from a seed, and
 * NewChildKey takes one step from a parent, adding the left half to a private key or its curve
 * point to a public one. Version bytes come from two globals that Init fills, so keys derived
 * before Init carry zero versions. Unusable key material is returned as an error, while a failure
 * of HMAC itself panics.
 */
#include "bip32/bip32.h"

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>

#include "crypto/hash/hashing.h"
#include "crypto/secp256k1/glue.h"
#include "errors/panic.h"

namespace kiv::bip32 {

std::array<uint8_t, 4> PrivateWalletVersion{};
std::array<uint8_t, 4> PublicWalletVersion{};

namespace {

namespace secp = crypto::secp256k1;

// Wipes a fixed buffer when it goes out of scope.
template <size_t N>
struct Scratch {
  uint8_t b[N] = {};
  ~Scratch() { OPENSSL_cleanse(b, N); }
};

void HmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> data, uint8_t out[64]) {
  unsigned int len = 64;
  if (HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
           &len) == nullptr)
    kiv::Panic("bip32: HMAC-SHA512 failed");
}

// 32 bytes, not zero, below N.
bool ValidPrivateKey(std::span<const uint8_t> k) {
  // The library reads 32 bytes without being told a length, so the size test has to come first and
  // short-circuit.
  return k.size() == 32 && secp256k1_ec_seckey_verify(secp::context(), k.data()) == 1;
}

// The compressed public key of a valid private key.
std::array<uint8_t, 33> PublicKeyForPrivate(std::span<const uint8_t> k) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(secp::context(), &pub, k.data()) != 1)
    kiv::Panic("bip32: public key of an invalid private key");
  std::array<uint8_t, 33> out{};
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp::context(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// Expands a compressed key; a point without a square root, or not on the
// curve, is rejected rather than carried with Y = 0.
Result<secp256k1_pubkey> Expand(std::span<const uint8_t> k) {
  secp256k1_pubkey pub;
  if (k.size() != PublicKeyCompressedLength ||
      secp256k1_ec_pubkey_parse(secp::context(), &pub, k.data(), k.size()) != 1)
    return Fail(ErrInvalidPublicKey);
  return pub;
}

// Both branches of NewChildKey pass the parent's compressed public key here, so a private parent
// and its public counterpart give their children the same fingerprint.
std::array<uint8_t, 4> Fingerprint(std::span<const uint8_t> compressedPub) {
  auto h = crypto::hash::PubkeyBytesToAddress(compressedPub);
  return {h[0], h[1], h[2], h[3]};
}

std::array<uint8_t, 4> DecodeVersion(const char* hex) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    // Each pass reads two hex digits: for "0488ADE4", i = 2 starts at offset 4 and yields 0xAD.
    if (std::sscanf(hex + 2 * i, "%2x", &v) != 1) kiv::Panic("bip32: bad version text");
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  }
  return out;
}

}  // namespace

// Declaring a destructor suppresses the implicit moves, so moving a Key copies it. The source
// keeps its bytes until it is wiped here.
Key::~Key() {
  OPENSSL_cleanse(Key.data(), Key.size());
  OPENSSL_cleanse(ChainCode.data(), ChainCode.size());
}

Result<Key> NewMasterKey(std::span<const uint8_t> seed) {
  static constexpr char kSeedKey[] = "Bitcoin seed";
  Scratch<64> i;
  // The length is given as 12 to leave out the array's terminating zero, which would change the
  // HMAC key and with it every derived key.
  HmacSha512({reinterpret_cast<const uint8_t*>(kSeedKey), 12}, seed, i.b);
  std::span<const uint8_t> il(i.b, 32);
  // A left half that is zero or not below N cannot be a private key, so such a seed has no master
  // key. The caller gets the error and no other value is tried.
  if (!ValidPrivateKey(il)) return Fail(ErrInvalidPrivateKey);
  bip32::Key k;
  k.Key.assign(il.begin(), il.end());
  k.Version = PrivateWalletVersion;
  std::memcpy(k.ChainCode.data(), i.b + 32, 32);
  k.Depth = 0;
  k.IsPrivate = true;
  return k;
}

Result<Key> Key::NewChildKey(uint32_t index) const {
  const bool hardened = index >= FirstHardenedChild;
  // A hardened step hashes the parent's private key, which a public parent does not hold.
  if (!IsPrivate && hardened) return Fail(ErrHardnedChildPublicKey);
  if (IsPrivate && !ValidPrivateKey(Key)) return Fail(ErrInvalidPrivateKey);

  // 37 bytes in every case: 0 ‖ key, or the compressed public key, then i.
  Scratch<37> data;
  std::array<uint8_t, 33> parentPub{};
  if (IsPrivate) parentPub = PublicKeyForPrivate(Key);
  if (hardened) {
    // Byte 0 keeps the zero from Scratch's initialiser, so the 32-byte key fills bytes 1 to 32 and
    // the index starts at 33 in all three cases.
    std::memcpy(data.b + 1, Key.data(), 32);
  } else if (IsPrivate) {
    std::memcpy(data.b, parentPub.data(), 33);
  } else {
    if (Key.size() != PublicKeyCompressedLength) return Fail(ErrInvalidPublicKey);
    std::memcpy(data.b, Key.data(), 33);
  }
  // Most significant byte first: index 0x80000001 is hashed as 80 00 00 01. The same four bytes
  // become the child's ChildNumber.
  data.b[33] = static_cast<uint8_t>(index >> 24);
  data.b[34] = static_cast<uint8_t>(index >> 16);
  data.b[35] = static_cast<uint8_t>(index >> 8);
  data.b[36] = static_cast<uint8_t>(index);

  Scratch<64> i;
  HmacSha512(ChainCode, {data.b, 37}, i.b);
  std::span<const uint8_t> il(i.b, 32);

  // Inside this member function a plain Key names the field, so the type needs its qualifier.
  bip32::Key child;
  child.ChildNumber = {data.b[33], data.b[34], data.b[35], data.b[36]};
  std::memcpy(child.ChainCode.data(), i.b + 32, 32);
  child.Depth = static_cast<uint8_t>(Depth + 1);
  child.IsPrivate = IsPrivate;

  if (IsPrivate) {
    child.Version = PrivateWalletVersion;
    child.FingerPrint = Fingerprint(parentPub);
    // IL must be below N; the sum (IL + k) mod N must not be zero. A zero
    // IL (below N) leaves the parent's key, so it skips the library's add.
    bool ilZero = true;
    for (uint8_t b : il) ilZero = ilZero && b == 0;
    if (!ilZero && secp256k1_ec_seckey_verify(secp::context(), il.data()) != 1)
      return Fail(ErrInvalidPrivateKey);
    Scratch<32> sum;
    // The addition works in place, so it runs on a scratch copy; the parent stays unchanged and
    // the copy is wiped on each return.
    std::memcpy(sum.b, Key.data(), 32);
    if (!ilZero && secp256k1_ec_seckey_tweak_add(secp::context(), sum.b, il.data()) != 1)
      return Fail(ErrInvalidPrivateKey);
    if (!ValidPrivateKey({sum.b, 32})) return Fail(ErrInvalidPrivateKey);
    child.Key.assign(sum.b, sum.b + 32);
    return child;
  }

  // Public parent: point(IL) + parent.
  if (secp256k1_ec_seckey_verify(secp::context(), il.data()) != 1) return Fail(ErrInvalidPublicKey);
  auto parent = Expand(Key);
  if (!parent) return Fail(parent.error());
  secp256k1_pubkey ilPub;
  if (secp256k1_ec_pubkey_create(secp::context(), &ilPub, il.data()) != 1)
    return Fail(ErrInvalidPublicKey);
  child.Version = PublicWalletVersion;
  child.FingerPrint = Fingerprint(Key);
  // The combine call takes an array of pointers. Adding point(IL) to the parent point gives the
  // public key of (IL + k) mod N, which is why public and private derivation agree for normal
  // indexes.
  const secp256k1_pubkey* parts[2] = {&ilPub, &*parent};
  secp256k1_pubkey sumPub;
  // Fails when the sum is the point at infinity.
  if (secp256k1_ec_pubkey_combine(secp::context(), &sumPub, parts, 2) != 1)
    return Fail(ErrInvalidPublicKey);
  std::array<uint8_t, 33> out{};
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp::context(), out.data(), &len, &sumPub, SECP256K1_EC_COMPRESSED);
  child.Key.assign(out.begin(), out.end());
  return child;
}

// Calling this again is harmless, as it writes the same constants.
void Init() {
  PrivateWalletVersion = DecodeVersion("0488ADE4");
  PublicWalletVersion = DecodeVersion("0488B21E");
}

}  // namespace kiv::bip32
