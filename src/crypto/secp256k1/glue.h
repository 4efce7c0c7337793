// The process-wide libsecp256k1 context and the small routines beside the
// library: point multiplication through its constant-time ECDH entry,
// re-encoding, recovery and verification on raw buffers. Each returns 1 or 0
// in the library's style.
#ifndef KIV_CRYPTO_SECP256K1_GLUE_H_
#define KIV_CRYPTO_SECP256K1_GLUE_H_

#include <cstddef>
#include <cstdint>

#include <secp256k1.h>

namespace kiv::crypto::secp256k1 {

// Made at start-up, never destroyed; read-only afterwards.
const secp256k1_context* context();

// A new context able to sign and verify, with this system's callbacks: an
// illegal argument stops the process with "illegal argument: " and the
// library's message, an internal error with "internal error: ".
secp256k1_context* secp256k1_context_create_sign_verify();

// point: 64 bytes X ‖ Y big-endian, overwritten with scalar·point. The point
// must lie on the curve with coordinates below P, and 0 < scalar < N;
// otherwise 0 is returned and the buffer is unchanged.
int secp256k1_ext_scalar_mul(const secp256k1_context* ctx, uint8_t* point, const uint8_t* scalar);

// Parses `input` and writes it compressed when outputlen is 33, otherwise
// uncompressed (outputlen must then be 65).
int secp256k1_ext_reencode_pubkey(const secp256k1_context* ctx, uint8_t* output,
                                  size_t outputlen, const uint8_t* input, size_t inputlen);

// Writes the uncompressed public key (65 bytes) that made the 65-byte
// signature over the 32-byte digest.
int secp256k1_ext_ecdsa_recover(const secp256k1_context* ctx, uint8_t* pubkey_out,
                                const uint8_t* input65, const uint8_t* message);

int secp256k1_ext_ecdsa_verify(const secp256k1_context* ctx, const uint8_t* input64,
                               const uint8_t* message, const uint8_t* pubkey,
                               size_t pubkeylen);

}  // namespace kiv::crypto::secp256k1

#endif  // KIV_CRYPTO_SECP256K1_GLUE_H_
