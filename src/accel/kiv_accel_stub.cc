// Stub build of the native interface: no acceleration library is linked, so
// every call reports that no back end is available and hands out nothing.
#include <cstring>

#include "accel/kiv_accel.h"

namespace {

// Callers' pointers arrive here unchecked, hence the null test. Zero bytes leave both strings
// null, the back end at KIV_BACKEND_AUTO and the memory size at 0.
void ClearInfo(kiv_device_info* out) {
  if (out != nullptr) std::memset(out, 0, sizeof *out);
}
// A template because sessions and tensors are unrelated pointer types. It has to stay outside the
// extern "C" block, where templates are not allowed.
template <class H>
void ClearHandle(H* out) {
  if (out != nullptr) *out = nullptr;
}

}  // namespace

extern "C" {

// Changes no state, so repeated calls give the same answer and no other call depends on it.
kiv_status kiv_init(void) { return KIV_NO_BACKEND; }
// Nothing to release, since no call in this build acquires anything.
void kiv_shutdown(void) {}
const char* kiv_version(void) { return "stub-0.0.0"; }
// A fixed text, the same whether or not a call has failed. The test in accel_test.cc looks for "no
// acceleration library" in it, so keep those words.
const char* kiv_get_error(void) {
  return "no acceleration library present: built without the accel build option";
}
// The path is not read, so a null or missing one gives the same status as a real one.
kiv_status kiv_load_backend(const char*) { return KIV_NO_BACKEND; }

// A loop that runs up to this count makes no passes, so it does not reach kiv_backend_type_at.
int kiv_backend_count(void) { return 0; }
// The enum has no value for "none"; AUTO is returned for any index, negative ones included.
kiv_backend_type kiv_backend_type_at(int) { return KIV_BACKEND_AUTO; }
int kiv_device_count(kiv_backend_type) { return 0; }
// The struct is cleared before the failure is returned, so a caller that ignores the status reads
// zeros instead of leftover stack contents.
kiv_status kiv_get_device_info(kiv_backend_type, int, kiv_device_info* out) {
  ClearInfo(out);
  return KIV_NO_BACKEND;
}

// The handle becomes null even if the variable held something else, so a failed call cannot leave
// an old value that looks like a new session.
kiv_status kiv_session_create(kiv_session* out) {
  ClearHandle(out);
  return KIV_NO_BACKEND;
}
// The requested back end makes no difference: KIV_BACKEND_AUTO fails just like a named one.
kiv_status kiv_session_create_with_backend(kiv_backend_type, kiv_session* out) {
  ClearHandle(out);
  return KIV_NO_BACKEND;
}
kiv_status kiv_session_create_with_device(kiv_backend_type, int, kiv_session* out) {
  ClearHandle(out);
  return KIV_NO_BACKEND;
}
void kiv_session_destroy(kiv_session) {}
kiv_status kiv_session_sync(kiv_session) { return KIV_NO_BACKEND; }
kiv_status kiv_session_get_device_info(kiv_session, kiv_device_info* out) {
  ClearInfo(out);
  return KIV_NO_BACKEND;
}

// Shape and rank are not examined, so a malformed request also gets KIV_NO_BACKEND and not
// KIV_INVALID_ARGUMENT.
kiv_status kiv_tensor_create(kiv_session, kiv_dtype, const int64_t*, size_t, kiv_tensor* out) {
  ClearHandle(out);
  return KIV_NO_BACKEND;
}
// The data is neither read nor kept, so the caller may release it at once.
kiv_status kiv_tensor_create_with_data(kiv_session, kiv_dtype, const int64_t*, size_t, const void*,
                                       size_t, kiv_tensor* out) {
  ClearHandle(out);
  return KIV_NO_BACKEND;
}
void kiv_tensor_destroy(kiv_tensor) {}
size_t kiv_tensor_ndim(kiv_tensor) { return 0; }
// The dims array is left as it was; the returned 0 says that no entry was written.
size_t kiv_tensor_shape(kiv_tensor, int64_t*) { return 0; }
size_t kiv_tensor_numel(kiv_tensor) { return 0; }
size_t kiv_tensor_bytes(kiv_tensor) { return 0; }
// F32 is only the zero value of the enum here; the element count of 0 shows that there is no data
// of that type.
kiv_dtype kiv_tensor_dtype(kiv_tensor) { return KIV_DTYPE_F32; }
// Unlike handles and device details, dst is not cleared, so its old contents remain and only the
// status shows that nothing was copied.
kiv_status kiv_tensor_to_host(kiv_tensor, void*, size_t) { return KIV_NO_BACKEND; }
kiv_status kiv_tensor_from_host(kiv_tensor, const void*, size_t) { return KIV_NO_BACKEND; }

// The operations from here on ignore their arguments. No tensor can come from the create calls in
// this build, so there is no output to clear.
kiv_status kiv_matmul(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_relu(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_gelu(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_softmax(kiv_session, kiv_tensor, kiv_tensor, int) { return KIV_NO_BACKEND; }
kiv_status kiv_layer_norm(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor, float) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_attention(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor, float) {
  return KIV_NO_BACKEND;
}

kiv_status kiv_sha256(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_keccak256(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_poseidon(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
// The results tensor is not written, so this status means "not checked" and must not be taken for
// a rejected batch.
kiv_status kiv_ecdsa_verify_batch(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_ed25519_verify_batch(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_bls_verify_batch(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_merkle_root(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }

kiv_status kiv_ntt(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, uint64_t) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_intt(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, uint64_t) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_msm(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_poly_mul(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, uint64_t) {
  return KIV_NO_BACKEND;
}

kiv_status kiv_kyber_keygen(kiv_session, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_kyber_encaps(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_kyber_decaps(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_dilithium_sign(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
// The one verification call whose verdict is plain memory, so it can be cleared: a caller that
// looks only at valid, holding 7 before, finds 0 and treats the signature as not verified.
kiv_status kiv_dilithium_verify(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, int32_t* valid) {
  if (valid != nullptr) *valid = 0;
  return KIV_NO_BACKEND;
}
kiv_status kiv_slhdsa_sign_batch(kiv_session, int, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
// The mode is not checked either, so an unknown one is reported as a missing back end.
kiv_status kiv_slhdsa_verify_batch(kiv_session, int, kiv_tensor, kiv_tensor, kiv_tensor,
                                   kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_mldsa_sign_batch(kiv_session, int, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_mldsa_verify_batch(kiv_session, int, kiv_tensor, kiv_tensor, kiv_tensor,
                                  kiv_tensor) {
  return KIV_NO_BACKEND;
}
// The polynomials stay as they were, in either direction.
kiv_status kiv_lattice_ntt_mldsa_batch(kiv_session, kiv_tensor, int) { return KIV_NO_BACKEND; }

kiv_status kiv_bfv_encrypt(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_bfv_decrypt(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_bfv_add(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor) { return KIV_NO_BACKEND; }
kiv_status kiv_bfv_multiply(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor) {
  return KIV_NO_BACKEND;
}

// No amount is computed, and amount_out keeps whatever it held.
kiv_status kiv_constant_product_swap(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, int32_t,
                                     kiv_tensor, float) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_compute_twap(kiv_session, kiv_tensor, kiv_tensor, uint64_t, uint64_t, kiv_tensor) {
  return KIV_NO_BACKEND;
}
kiv_status kiv_match_orders(kiv_session, kiv_tensor, kiv_tensor, kiv_tensor, kiv_tensor,
                            kiv_tensor) {
  return KIV_NO_BACKEND;
}

}  // extern "C"
