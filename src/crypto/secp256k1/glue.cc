/*
 * Adapts libsecp256k1 to callers that hold raw bytes: the operations parse their input into the
 * library's types, compute, and write bytes back, returning 1 on success and 0 for input the
 * library refuses. Broken preconditions go to the callbacks instead, which panic. A context has to
 * be registered through SetContext before context() is called.
 */
#include "crypto/secp256k1/glue.h"

#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_recovery.h>

#include "errors/panic.h"

namespace kiv::crypto::secp256k1 {
namespace {

// Borrowed: nothing here frees it, so the context must stay alive while it is registered.
const secp256k1_context* g_context = nullptr;

// The library calls this when an argument breaks its contract; functions below also call it for
// checks of their own.
void IllegalCallback(const char* msg, void*) {
  kiv::Panic(std::string("illegal argument: ") + (msg ? msg : ""));
}

void ErrorCallback(const char* msg, void*) {
  kiv::Panic(std::string("internal error: ") + (msg ? msg : ""));
}

// The ECDH "hash" that hands back the shared point itself: X then Y.
int CopyPoint(unsigned char* output, const unsigned char* x32, const unsigned char* y32, void*) {
  std::memcpy(output, x32, 32);
  std::memcpy(output + 32, y32, 32);
  return 1;
}

}  // namespace

void SetContext(const secp256k1_context* ctx) { g_context = ctx; }

const secp256k1_context* context() {
  if (g_context == nullptr) kiv::Panic("secp256k1: context used before start-up");
  return g_context;
}

secp256k1_context* secp256k1_context_create_sign_verify() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (ctx == nullptr) kiv::Panic("secp256k1: cannot create context");
  secp256k1_context_set_illegal_callback(ctx, IllegalCallback, nullptr);
  secp256k1_context_set_error_callback(ctx, ErrorCallback, nullptr);
  // Blinding of the generator multiplication against side channels.
  unsigned char seed[32];
  // Blinding does not change results, so a failed draw only skips it, while a failed randomize
  // panics.
  if (RAND_bytes(seed, sizeof(seed)) == 1) {
    if (secp256k1_context_randomize(ctx, seed) != 1) kiv::Panic("secp256k1: randomize failed");
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  return ctx;
}

int secp256k1_ext_scalar_mul(const secp256k1_context* ctx, uint8_t* point, const uint8_t* scalar) {
  if (point == nullptr) IllegalCallback("point != NULL", nullptr);
  if (scalar == nullptr) IllegalCallback("scalar != NULL", nullptr);
  unsigned char enc[65];
  enc[0] = 0x04;
  std::memcpy(enc + 1, point, 64);
  secp256k1_pubkey pub;
  // Parsing rejects coordinates ≥ P and points off the curve.
  if (secp256k1_ec_pubkey_parse(ctx, &pub, enc, sizeof(enc)) != 1) return 0;
  unsigned char k[32];
  std::memcpy(k, scalar, 32);
  // CopyPoint writes X and Y, 64 bytes, where the library's default ECDH hash writes 32.
  unsigned char out[64];
  // Refuses a scalar of 0 or ≥ N, and the && then skips the multiplication. ECDH is used because
  // its multiplication is constant-time in the scalar.
  int ok = secp256k1_ec_seckey_verify(ctx, k) == 1 &&
           secp256k1_ecdh(ctx, out, &pub, k, CopyPoint, nullptr) == 1;
  // On failure the caller's point keeps its input value.
  if (ok) std::memcpy(point, out, 64);
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(out, sizeof(out));
  OPENSSL_cleanse(enc, sizeof(enc));
  return ok ? 1 : 0;
}

int secp256k1_ext_reencode_pubkey(const secp256k1_context* ctx, uint8_t* output,
                                  size_t outputlen, const uint8_t* input, size_t inputlen) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_parse(ctx, &pub, input, inputlen) != 1) return 0;
  // Any length other than 33 selects the uncompressed form, which needs 65 bytes; a smaller
  // outputlen breaks the library's contract and ends in IllegalCallback.
  unsigned int flag = outputlen == 33 ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED;
  size_t len = outputlen;
  return secp256k1_ec_pubkey_serialize(ctx, output, &len, &pub, flag);
}

int secp256k1_ext_ecdsa_recover(const secp256k1_context* ctx, uint8_t* pubkey_out,
                                const uint8_t* input65, const uint8_t* message) {
  // Byte 64 follows the 32-byte r and s. Only 0 to 3 is accepted, so a v of 27 or 28 must be
  // reduced by the caller first.
  int recid = input65[64];
  if (recid < 0 || recid > 3) {
    IllegalCallback("recid >= 0 && recid <= 3", nullptr);
    return 0;
  }
  secp256k1_ecdsa_recoverable_signature sig;
  // Fails when r or s is not below the group order.
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, input65, recid) != 1) return 0;
  secp256k1_pubkey pub;
  if (secp256k1_ecdsa_recover(ctx, &pub, &sig, message) != 1) return 0;
  size_t len = 65;
  return secp256k1_ec_pubkey_serialize(ctx, pubkey_out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
}

int secp256k1_ext_ecdsa_verify(const secp256k1_context* ctx, const uint8_t* input64,
                               const uint8_t* message, const uint8_t* pubkey,
                               size_t pubkeylen) {
  if (input64 == nullptr) {
    IllegalCallback("input64 != NULL", nullptr);
    return 0;
  }
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_compact(ctx, &sig, input64) != 1) return 0;
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_parse(ctx, &pub, pubkey, pubkeylen) != 1) return 0;
  // The library accepts only the lower of the two possible s values, so a signature with s above
  // N/2 gives 0; nothing here normalises it.
  return secp256k1_ecdsa_verify(ctx, &sig, message, &pub);
}

}  // namespace kiv::crypto::secp256k1
