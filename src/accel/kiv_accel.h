/* Native interface of the acceleration library. This build carries the stub:
   every operation reports KIV_NO_BACKEND. */
#ifndef KIV_ACCEL_KIV_ACCEL_H_
#define KIV_ACCEL_KIV_ACCEL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An unsigned 32-bit status. */
typedef uint32_t kiv_status;
/* The constants are untyped integers while functions return kiv_status, which keeps the return
   type at 32 bits. Success is 0, so a plain truth test on a status is true on failure. */
enum {
  KIV_OK = 0,
  KIV_ERROR = 1,
  KIV_OUT_OF_MEMORY = 2,
  KIV_INVALID_ARGUMENT = 3,
  KIV_NOT_SUPPORTED = 4,
  KIV_NO_BACKEND = 5,
  KIV_KERNEL_ERROR = 6,
  KIV_DISPATCH_FAILED = 7,
};

/* The values are written out because they cross the library boundary as numbers; renumbering them
   would break callers already built. AUTO, being 0, is also what a zeroed kiv_device_info holds. */
typedef enum kiv_backend_type {
  KIV_BACKEND_AUTO = 0,
  KIV_BACKEND_METAL = 1,
  KIV_BACKEND_WEBGPU = 2,
  KIV_BACKEND_CUDA = 3,
} kiv_backend_type;

/* No value means "unknown", and F32 is 0, so a zero from kiv_tensor_dtype does not show that the
   tensor exists. */
typedef enum kiv_dtype {
  KIV_DTYPE_F32 = 0,
  KIV_DTYPE_F16 = 1,
  KIV_DTYPE_F64 = 2,
  KIV_DTYPE_I32 = 3,
  KIV_DTYPE_I64 = 4,
  KIV_DTYPE_U8 = 5,
  KIV_DTYPE_U32 = 6,
  KIV_DTYPE_U64 = 7,
} kiv_dtype;

/* Memory belongs to the caller, and the library fills it in. Field order is part of the binary
   interface: with 8-byte pointers and 4-byte enums, total_memory sits at offset 32, after 4 bytes
   of padding. */
typedef struct kiv_device_info {
  /* Null after a call that found no device, as is vendor, so test both before printing them. */
  const char* name;
  const char* vendor;
  kiv_backend_type backend;
  int32_t is_discrete;
  int32_t is_unified_memory;
  uint64_t total_memory;
  uint32_t max_workgroup_size;
  uint32_t simd_width;
} kiv_device_info;

/* Neither struct is defined here, so callers can only pass the pointers around. Being different
   types, a session given where a tensor is expected does not compile. */
typedef struct kiv_session_rec* kiv_session;
typedef struct kiv_tensor_rec* kiv_tensor;

/* Library. */
kiv_status kiv_init(void);
void kiv_shutdown(void);
/* The caller gets a pointer to constant text and must not free it; the same goes for
   kiv_get_error. */
const char* kiv_version(void);
const char* kiv_get_error(void);
kiv_status kiv_load_backend(const char* path);

/* Back ends and devices. */
int kiv_backend_count(void);
/* There is no error value: an index outside the count cannot be told from a real AUTO by the
   result, so check kiv_backend_count first. */
kiv_backend_type kiv_backend_type_at(int index);
int kiv_device_count(kiv_backend_type backend);
/* The status tells whether the details are real; in this build the struct is zeroed and
   KIV_NO_BACKEND returned. */
kiv_status kiv_get_device_info(kiv_backend_type backend, int index, kiv_device_info* out);

/* Sessions. */
kiv_status kiv_session_create(kiv_session* out);
kiv_status kiv_session_create_with_backend(kiv_backend_type backend, kiv_session* out);
/* On failure this build sets the handle to null, as do the two simpler forms, so any handle the
   variable held before is lost. */
kiv_status kiv_session_create_with_device(kiv_backend_type backend, int device, kiv_session* out);
/* Returns no status, so a caller cannot learn of a failure here. */
void kiv_session_destroy(kiv_session s);
kiv_status kiv_session_sync(kiv_session s);
kiv_status kiv_session_get_device_info(kiv_session s, kiv_device_info* out);

/* Tensors. */
kiv_status kiv_tensor_create(kiv_session s, kiv_dtype dtype, const int64_t* shape, size_t ndim,
                             kiv_tensor* out);
/* The length of data is passed on its own, beside the shape and type that also imply a size. */
kiv_status kiv_tensor_create_with_data(kiv_session s, kiv_dtype dtype, const int64_t* shape,
                                       size_t ndim, const void* data, size_t len,
                                       kiv_tensor* out);
void kiv_tensor_destroy(kiv_tensor t);
size_t kiv_tensor_ndim(kiv_tensor t);
/* No capacity is passed for dims, so the caller has to size it from kiv_tensor_ndim first. */
size_t kiv_tensor_shape(kiv_tensor t, int64_t* dims);
size_t kiv_tensor_numel(kiv_tensor t);
size_t kiv_tensor_bytes(kiv_tensor t);
kiv_dtype kiv_tensor_dtype(kiv_tensor t);
/* The caller owns dst and gives its size in n; the contents count only if the status is KIV_OK. */
kiv_status kiv_tensor_to_host(kiv_tensor t, void* dst, size_t n);
kiv_status kiv_tensor_from_host(kiv_tensor t, const void* src, size_t n);

/* Neural operations. */
kiv_status kiv_matmul(kiv_session s, kiv_tensor a, kiv_tensor b, kiv_tensor c);
/* The output handle is passed by value, so the call cannot hand back a new tensor: the caller has
   to create it beforehand. This holds for the other tensor operations below too. */
kiv_status kiv_relu(kiv_session s, kiv_tensor in, kiv_tensor out);
kiv_status kiv_gelu(kiv_session s, kiv_tensor in, kiv_tensor out);
kiv_status kiv_softmax(kiv_session s, kiv_tensor in, kiv_tensor out, int axis);
kiv_status kiv_layer_norm(kiv_session s, kiv_tensor in, kiv_tensor gamma, kiv_tensor beta,
                          kiv_tensor out, float eps);
kiv_status kiv_attention(kiv_session s, kiv_tensor q, kiv_tensor k, kiv_tensor v, kiv_tensor out,
                         float scale);

/* Hashing and signatures. */
kiv_status kiv_sha256(kiv_session s, kiv_tensor in, kiv_tensor out);
kiv_status kiv_keccak256(kiv_session s, kiv_tensor in, kiv_tensor out);
kiv_status kiv_poseidon(kiv_session s, kiv_tensor in, kiv_tensor out);
/* Verdicts for the batch go into the results tensor, while the returned status is about the call
   itself. Check the status before reading any verdict. */
kiv_status kiv_ecdsa_verify_batch(kiv_session s, kiv_tensor msgs, kiv_tensor sigs, kiv_tensor pks,
                                  kiv_tensor results);
kiv_status kiv_ed25519_verify_batch(kiv_session s, kiv_tensor msgs, kiv_tensor sigs,
                                    kiv_tensor pks, kiv_tensor results);
kiv_status kiv_bls_verify_batch(kiv_session s, kiv_tensor msgs, kiv_tensor sigs, kiv_tensor pks,
                                kiv_tensor results);
kiv_status kiv_merkle_root(kiv_session s, kiv_tensor leaves, kiv_tensor root);

/* Polynomial arithmetic. */
kiv_status kiv_ntt(kiv_session s, kiv_tensor in, kiv_tensor out, kiv_tensor roots, uint64_t modulus);
/* The caller supplies the inverse roots and the modulus on each call; neither is remembered from
   kiv_ntt. */
kiv_status kiv_intt(kiv_session s, kiv_tensor in, kiv_tensor out, kiv_tensor inv_roots,
                    uint64_t modulus);
kiv_status kiv_msm(kiv_session s, kiv_tensor scalars, kiv_tensor bases, kiv_tensor result);
kiv_status kiv_poly_mul(kiv_session s, kiv_tensor a, kiv_tensor b, kiv_tensor c, uint64_t modulus);

/* Post-quantum. */
kiv_status kiv_kyber_keygen(kiv_session s, kiv_tensor pk, kiv_tensor sk);
kiv_status kiv_kyber_encaps(kiv_session s, kiv_tensor pk, kiv_tensor ct, kiv_tensor ss);
/* The ciphertext comes before the key here, while kiv_kyber_encaps takes the key first. All are
   kiv_tensor, so the compiler does not notice a swap. */
kiv_status kiv_kyber_decaps(kiv_session s, kiv_tensor ct, kiv_tensor sk, kiv_tensor ss);
kiv_status kiv_dilithium_sign(kiv_session s, kiv_tensor msg, kiv_tensor sk, kiv_tensor sig);
/* A single verdict goes to plain caller memory instead of a tensor. A signature counts as verified
   only with KIV_OK and a non-zero value together. */
kiv_status kiv_dilithium_verify(kiv_session s, kiv_tensor msg, kiv_tensor sig, kiv_tensor pk,
                                int32_t* valid);
kiv_status kiv_slhdsa_sign_batch(kiv_session s, int mode, kiv_tensor msgs, kiv_tensor sks,
                                 kiv_tensor sigs);
/* Signatures come before the keys here, but in the signing call the keys hold that place and the
   signatures come last. */
kiv_status kiv_slhdsa_verify_batch(kiv_session s, int mode, kiv_tensor msgs, kiv_tensor sigs,
                                   kiv_tensor pks, kiv_tensor results);
kiv_status kiv_mldsa_sign_batch(kiv_session s, int mode, kiv_tensor msgs, kiv_tensor sks,
                                kiv_tensor sigs);
kiv_status kiv_mldsa_verify_batch(kiv_session s, int mode, kiv_tensor msgs, kiv_tensor sigs,
                                  kiv_tensor pks, kiv_tensor results);
/* There is no separate output: polys is the only tensor, so a result can come back only in it. */
kiv_status kiv_lattice_ntt_mldsa_batch(kiv_session s, kiv_tensor polys, int inverse);

/* Homomorphic encryption. */
kiv_status kiv_bfv_encrypt(kiv_session s, kiv_tensor plain, kiv_tensor pk, kiv_tensor cipher);
/* The argument order mirrors kiv_bfv_encrypt: source first, then key, then destination. */
kiv_status kiv_bfv_decrypt(kiv_session s, kiv_tensor cipher, kiv_tensor sk, kiv_tensor plain);
kiv_status kiv_bfv_add(kiv_session s, kiv_tensor a, kiv_tensor b, kiv_tensor result);
kiv_status kiv_bfv_multiply(kiv_session s, kiv_tensor a, kiv_tensor b, kiv_tensor relin_key,
                            kiv_tensor result);

/* Exchange. */
kiv_status kiv_constant_product_swap(kiv_session s, kiv_tensor reserve_x, kiv_tensor reserve_y,
                                     kiv_tensor amount_in, int32_t direction,
                                     kiv_tensor amount_out, float fee);
/* The two bounds are adjacent and of one type, so swapping them compiles without a warning. */
kiv_status kiv_compute_twap(kiv_session s, kiv_tensor prices, kiv_tensor timestamps,
                            uint64_t start, uint64_t end, kiv_tensor twap);
kiv_status kiv_match_orders(kiv_session s, kiv_tensor bids, kiv_tensor asks, kiv_tensor matches,
                            kiv_tensor prices, kiv_tensor amounts);

#ifdef __cplusplus
}
#endif

#endif  /* KIV_ACCEL_KIV_ACCEL_H_ */
