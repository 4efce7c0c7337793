/*
 * Wraps blst for BLS12-381 keys and signatures: it makes or loads secret scalars, derives public
 * keys, signs, verifies and converts to and from bytes. Decoding reports bad input through Result,
 * with one error for bytes that do not decode and another for points that are not acceptable.
 * Signing and verifying share one ciphersuite tag and must keep doing so. Init only fills the byte
 * copies of the tags.
 */
#include "crypto/bls/bls.h"

#include <string>

#include <openssl/crypto.h>

namespace kiv::crypto::bls {

std::array<std::vector<uint8_t>, 2> ciphersuiteBytes;

SecretKey SecretKey::FromIKM(std::span<const uint8_t> ikm) {
  SecretKey sk;
  sk.key_.keygen(ikm.data(), ikm.size());
  return sk;
}

Result<SecretKey> SecretKey::FromBytes(std::span<const uint8_t> bytes) {
  // The length is checked first because blst reads 32 bytes from the pointer without knowing the
  // span's size.
  if (bytes.size() != SecretKeyLen) return Fail(ErrFailedSecretKeyDeserialize);
  SecretKey sk;
  blst_scalar_from_bendian(&sk.key_.key, bytes.data());
  if (!blst_sk_check(&sk.key_.key)) return Fail(ErrFailedSecretKeyDeserialize);
  return sk;
}

SecretKey& SecretKey::operator=(const SecretKey& other) {
  key_ = other.key_;
  return *this;
}

// OPENSSL_cleanse is used because a plain memset of an object about to die may be optimised away.
// Each copy of a key wipes its own storage.
SecretKey::~SecretKey() { OPENSSL_cleanse(&key_, sizeof key_); }

// The return type needs its bls:: qualifier, since inside the class the member function of the
// same name hides the type.
PublicKey SecretKey::PublicKey() const { return bls::PublicKey(blst::P1(key_).to_affine()); }

std::array<uint8_t, SecretKeyLen> SecretKey::Bytes() const {
  std::array<uint8_t, SecretKeyLen> out{};
  blst_bendian_from_scalar(out.data(), &key_.key);
  return out;
}

Signature SecretKey::Sign(std::span<const uint8_t> msg) const {
  blst::P2 h;
  // The message is hashed to a G2 point before the scalar is applied. Verify must pass the same
  // tag, or no signature made here would match.
  h.hash_to(msg.data(), msg.size(), std::string(ciphersuiteSignature));
  h.sign_with(key_);
  return bls::Signature(h.to_affine());
}

std::optional<PublicKey> PublicFromSecretKey(const SecretKey* sk) {
  if (sk == nullptr) return std::nullopt;
  return sk->PublicKey();
}

std::vector<uint8_t> PublicKeyToUncompressedBytes(const PublicKey* pk) {
  if (pk == nullptr) return {};
  std::vector<uint8_t> out(UncompressedPublicKeyLen);
  // blst writes 96 bytes through a bare pointer, so the vector has to have its full size
  // beforehand.
  pk->point().serialize(out.data());
  return out;
}

std::vector<uint8_t> PublicKeyToCompressedBytes(const PublicKey* pk) {
  if (pk == nullptr) return {};
  std::vector<uint8_t> out(PublicKeyLen);
  pk->point().compress(out.data());
  return out;
}

Result<PublicKey> PublicKeyFromCompressedBytes(std::span<const uint8_t> bytes) {
  // Checked through the C interface first: the C++ one throws on bad input.
  if (bytes.size() != PublicKeyLen || (bytes[0] & 0x80) == 0) return Fail(ErrFailedPublicKeyDecompress);
  blst::blst_p1_affine p;
  const blst::BLST_ERROR err = blst::blst_p1_uncompress(&p, bytes.data());
  if (err == blst::BLST_POINT_NOT_IN_GROUP) return Fail(ErrInvalidPublicKey);
  if (err != blst::BLST_SUCCESS) return Fail(ErrFailedPublicKeyDecompress);
  // Successful decoding shows that the point is on the curve, not that it lies in the right
  // subgroup. The identity also decodes, so it gets its own test.
  if (blst::blst_p1_affine_is_inf(&p) || !blst::blst_p1_affine_in_g1(&p)) return Fail(ErrInvalidPublicKey);
  // Decodes the same bytes a second time through the throwing constructor, which cannot fail on
  // them now.
  return PublicKey(blst::P1_Affine(bytes.data(), bytes.size()));
}

Result<Signature> SignatureFromBytes(std::span<const uint8_t> bytes) {
  // The size test comes first so that bytes[0] is not read from an empty span. The top bit marks
  // the compressed form.
  if (bytes.size() != SignatureLen || (bytes[0] & 0x80) == 0) return Fail(ErrFailedSignatureDecompress);
  blst::blst_p2_affine p;
  const blst::BLST_ERROR err = blst::blst_p2_uncompress(&p, bytes.data());
  if (err == blst::BLST_POINT_NOT_IN_GROUP) return Fail(ErrInvalidSignature);
  if (err != blst::BLST_SUCCESS) return Fail(ErrFailedSignatureDecompress);
  if (blst::blst_p2_affine_is_inf(&p) || !blst::blst_p2_affine_in_g2(&p)) return Fail(ErrInvalidSignature);
  return Signature(blst::P2_Affine(bytes.data(), bytes.size()));
}

std::vector<uint8_t> SignatureToBytes(const Signature* sig) {
  if (sig == nullptr) return {};
  std::vector<uint8_t> out(SignatureLen);
  sig->point().compress(out.data());
  return out;
}

bool Verify(const PublicKey& pk, const Signature& sig, std::span<const uint8_t> msg) {
  // The argument true selects the hash-to-curve form, matching hash_to in Sign. Any result other
  // than success, whatever its cause, comes back as false.
  return sig.point().core_verify(pk.point(), true, msg.data(), msg.size(), std::string(ciphersuiteSignature)) ==
         blst::BLST_SUCCESS;
}

void Init() {
  for (size_t i = 0; i < ciphersuiteStrings.size(); ++i) {
    // assign replaces the contents, so running Init again leaves the same bytes.
    ciphersuiteBytes[i].assign(ciphersuiteStrings[i].begin(), ciphersuiteStrings[i].end());
  }
}

}  // namespace kiv::crypto::bls
