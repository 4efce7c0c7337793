/*
 * Seals and opens messages with OpenSSL's ChaCha20-Poly1305. New sets the key in two contexts, one
 * for each direction; each Seal or Open then sets only a nonce, feeds the associated data, feeds
 * the text and finishes with the tag. The overloads that return vectors size a buffer and call the
 * pointer versions. Bad input from the caller comes back as an error, while an unexpected OpenSSL
 * failure panics. Calls change the contexts, so one Aead must not run two Seals, or two Opens, at
 * the same time.
 */
#include "crypto/chacha20poly1305/chacha20poly1305.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "errors/panic.h"

namespace kiv::crypto::chacha20poly1305 {

namespace {

const EVP_CIPHER* Cipher() {
  // Fetched once: an implicit fetch on every initialisation costs more than
  // sealing a small message.
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  // The static is initialised once, even with several threads, and is kept for the life of the
  // process.
  if (c == nullptr) Panic("chacha20poly1305: cipher unavailable in OpenSSL");
  return c;
}

// Sets the cipher and key but no nonce, so the context is not ready for data until Seal or Open
// supplies one. OpenSSL reads the key without knowing its length, so New must check it first.
EVP_CIPHER_CTX* NewCtx(std::span<const uint8_t> key, int enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, Cipher(), nullptr, key.data(), nullptr, enc) != 1) {
    Panic("chacha20poly1305: cannot initialise cipher");
  }
  return ctx;
}

// Feeds `n` bytes through the context, in pieces that fit an int.
void Update(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t n) {
  while (n > 0) {
    // OpenSSL takes lengths as int. A 3 GiB input goes through as three pieces of 2^30 bytes.
    const int piece = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int len = 0;
    if (EVP_CipherUpdate(ctx, out, &len, in, piece) != 1) Panic("chacha20poly1305: update failed");
    // A null out marks associated data, which is authenticated but produces no output, so it must
    // stay null for later pieces.
    if (out != nullptr) out += piece;
    in += piece;
    n -= static_cast<size_t>(piece);
  }
}

}  // namespace

struct Aead::Ctx {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  // Freeing a null context does nothing, so a partly filled Ctx can be destroyed.
  ~Ctx() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
};

// These members are defined here because unique_ptr needs the complete Ctx to destroy it, and the
// header only declares it. A moved-from Aead holds null and must not seal or open.
Aead::Aead(std::unique_ptr<Ctx> c) : c_(std::move(c)) {}
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;
Aead::~Aead() = default;

Result<Aead> Aead::New(std::span<const uint8_t> key) {
  if (key.size() != KeySize) return Fail(ErrBadKeyLength);
  auto c = std::make_unique<Ctx>();
  c->enc = NewCtx(key, 1);
  c->dec = NewCtx(key, 0);
  return Aead(std::move(c));
}

void Aead::Seal(uint8_t* out, std::span<const uint8_t, NonceSize> nonce,
                std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
  EVP_CIPHER_CTX* ctx = c_->enc;
  // Null cipher and key keep those already set; only the nonce changes and the message state
  // starts afresh. The caller must not repeat a nonce under one key.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) != 1) {
    Panic("chacha20poly1305: cannot set nonce");
  }
  // Associated data must go in before the text.
  if (!aad.empty()) Update(ctx, nullptr, aad.data(), aad.size());
  Update(ctx, out, plaintext.data(), plaintext.size());
  int len = 0;
  // The tag exists only after the final step, which writes no further ciphertext. For a 5-byte
  // message it fills out[5] to out[20].
  if (EVP_CipherFinal_ex(ctx, out + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(Overhead),
                          out + plaintext.size()) != 1) {
    Panic("chacha20poly1305: seal failed");
  }
}

std::vector<uint8_t> Aead::Seal(std::span<const uint8_t, NonceSize> nonce,
                                std::span<const uint8_t> plaintext,
                                std::span<const uint8_t> aad) {
  std::vector<uint8_t> out(plaintext.size() + Overhead);
  Seal(out.data(), nonce, plaintext, aad);
  return out;
}

Result<void> Aead::Open(uint8_t* out, std::span<const uint8_t, NonceSize> nonce,
                        std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  // Anything shorter than a tag cannot be genuine, and the subtraction below would wrap.
  if (sealed.size() < Overhead) return Fail(ErrOpen);
  const size_t n = sealed.size() - Overhead;
  // The tag is copied first: decrypting in place overwrites nothing past n,
  // but the context must hold the tag before the final step.
  uint8_t tag[Overhead];
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag);
  EVP_CIPHER_CTX* ctx = c_->dec;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) != 1) {
    Panic("chacha20poly1305: cannot set nonce");
  }
  if (!aad.empty()) Update(ctx, nullptr, aad.data(), aad.size());
  // Plaintext reaches out before the tag has been checked, which is why a failure below wipes it.
  Update(ctx, out, sealed.data(), n);
  int len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(Overhead), tag) != 1 ||
      EVP_CipherFinal_ex(ctx, out + n, &len) != 1) {
    OPENSSL_cleanse(out, n);
    return Fail(ErrOpen);
  }
  return {};
}

Result<std::vector<uint8_t>> Aead::Open(std::span<const uint8_t, NonceSize> nonce,
                                        std::span<const uint8_t> sealed,
                                        std::span<const uint8_t> aad) {
  // Repeated here because the buffer size is computed before the other Open can check: 15 - 16
  // would wrap to a huge size.
  if (sealed.size() < Overhead) return Fail(ErrOpen);
  std::vector<uint8_t> out(sealed.size() - Overhead);
  if (auto r = Open(out.data(), nonce, sealed, aad); !r) return Fail(r.error());
  return out;
}

}  // namespace kiv::crypto::chacha20poly1305
