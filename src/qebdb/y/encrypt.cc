/*
 * Enciphers bytes with OpenSSL's AES in counter mode; as this only XORs a key stream into the
 * data, the same call also deciphers. The block and stream functions first run CtrInit, which
 * checks the key and IV lengths and sets the context to the start of the stream, and then
 * CtrApply, which carries on from where the context stands. XORBlock uses a context kept per
 * thread, while XORBlockStream makes its own.
 */
#include "qebdb/y/encrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One cipher context per task, reset for every call.
EVP_CIPHER_CTX* ThreadCtx() {
  // The allocation may give null; CtrInit tests for that.
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  return ctx.get();
}

const EVP_CIPHER* CipherFor(size_t keyLen) {
  switch (keyLen) {
    case 16:
      return EVP_aes_128_ctr();
    case 24:
      return EVP_aes_192_ctr();
    case 32:
      return EVP_aes_256_ctr();
  }
  return nullptr;
}

Error OpenSSLError(std::string_view what) {
  // Reports the oldest queued error and clears the rest, so that a later failure does not pick up
  // a stale one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof(buf));
  return Errorf("{}: {}", what, buf);
}

Result<void> CtrInit(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> key, std::span<const uint8_t> iv) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (cipher == nullptr) return Fail(Errorf("crypto/aes: invalid key size {}", key.size()));
  // OpenSSL gets a bare pointer and reads a full block from it, so a shorter IV must be refused
  // before the call.
  if (iv.size() != kIVSize) return Fail(Errorf("cipher: IV length must equal block size, got {}", iv.size()));
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()) != 1) {
    return Fail(OpenSSLError("aes-ctr init"));
  }
  return {};
}

Result<void> CtrApply(EVP_CIPHER_CTX* ctx, uint8_t* dst, const uint8_t* src, size_t len) {
  size_t done = 0;
  while (done < len) {
    // The length parameter is an int, so long input goes in pieces of at most 1073741823 bytes; 3
    // GiB takes four. A piece may end inside a cipher block, as the context keeps its position in
    // the key stream.
    const int n = static_cast<int>(std::min<size_t>(len - done, INT_MAX / 2));
    int out = 0;
    if (EVP_EncryptUpdate(ctx, dst + done, &out, src + done, n) != 1 || out != n) {
      return Fail(OpenSSLError("aes-ctr"));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> XORBlock(std::span<uint8_t> dst, std::span<const uint8_t> src, std::span<const uint8_t> key,
                      std::span<const uint8_t> iv) {
  if (dst.size() < src.size()) return Fail(Error::New("cipher: output smaller than input"));
  EVP_CIPHER_CTX* ctx = ThreadCtx();
  if (auto r = CtrInit(ctx, key, iv); !r) return r;
  // No final call is needed: counter mode adds no padding and holds no output back.
  return CtrApply(ctx, dst.data(), src.data(), src.size());
}

Result<std::vector<uint8_t>> XORBlockAllocate(std::span<const uint8_t> src, std::span<const uint8_t> key,
                                              std::span<const uint8_t> iv) {
  std::vector<uint8_t> dst(src.size());
  if (auto r = XORBlock(dst, src, key, iv); !r) return Fail(r.error());
  return dst;
}

Result<void> XORBlockStream(Writer& w, std::span<const uint8_t> src, std::span<const uint8_t> key,
                            std::span<const uint8_t> iv) {
  // Its own context: the writer may cipher too.
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (auto r = CtrInit(ctx.get(), key, iv); !r) return r;
  // At most 64 KiB are buffered. Empty input gives an empty chunk, the loop is skipped and w is
  // never called.
  std::vector<uint8_t> chunk(std::min<size_t>(src.size(), 64 << 10));
  for (size_t done = 0; done < src.size();) {
    const size_t n = std::min(chunk.size(), src.size() - done);
    // The context is not set up again between chunks, which makes the output equal to that of one
    // XORBlock call.
    if (auto r = CtrApply(ctx.get(), chunk.data(), src.data() + done, n); !r) return r;
    // On an error, earlier chunks have already been handed to w.
    if (auto r = w.Write(std::span<const uint8_t>(chunk).first(n)); !r) return Fail(Wrapf(r.error(), "XORBlockStream"));
    done += n;
  }
  return {};
}

Result<std::vector<uint8_t>> GenerateIV() {
  std::vector<uint8_t> iv(kIVSize);
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return Fail(OpenSSLError("GenerateIV"));
  return iv;
}

}  // namespace kiv::qebdb::y
