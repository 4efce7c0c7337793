#include "crypto/bls/bls.h"

#include <openssl/crypto.h>

namespace kiv::crypto::bls {

std::array<std::vector<uint8_t>, 2> ciphersuiteBytes;

SecretKey SecretKey::FromIKM(std::span<const uint8_t> ikm) {
  SecretKey sk;
  sk.key_.keygen(ikm.data(), ikm.size());
  return sk;
}

Result<SecretKey> SecretKey::FromBytes(std::span<const uint8_t> bytes) {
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

SecretKey::~SecretKey() { OPENSSL_cleanse(&key_, sizeof key_); }

PublicKey SecretKey::PublicKey() const { return bls::PublicKey(blst::P1(key_).to_affine()); }

std::array<uint8_t, SecretKeyLen> SecretKey::Bytes() const {
  std::array<uint8_t, SecretKeyLen> out{};
  blst_bendian_from_scalar(out.data(), &key_.key);
  return out;
}

std::optional<PublicKey> PublicFromSecretKey(const SecretKey* sk) {
  if (sk == nullptr) return std::nullopt;
  return sk->PublicKey();
}

std::vector<uint8_t> PublicKeyToUncompressedBytes(const PublicKey* pk) {
  if (pk == nullptr) return {};
  std::vector<uint8_t> out(UncompressedPublicKeyLen);
  pk->point().serialize(out.data());
  return out;
}

std::vector<uint8_t> PublicKeyToCompressedBytes(const PublicKey* pk) {
  if (pk == nullptr) return {};
  std::vector<uint8_t> out(PublicKeyLen);
  pk->point().compress(out.data());
  return out;
}

void Init() {
  for (size_t i = 0; i < ciphersuiteStrings.size(); ++i) {
    ciphersuiteBytes[i].assign(ciphersuiteStrings[i].begin(), ciphersuiteStrings[i].end());
  }
}

}  // namespace kiv::crypto::bls
