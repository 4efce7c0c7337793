// Acceleration library: plugin search tables and the constants of its
// interface. The tables are filled at start-up for plugins that a real
// acceleration build would look for; this build reads neither.
#ifndef KIV_ACCEL_ACCEL_H_
#define KIV_ACCEL_ACCEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiv::accel {

// The numbers equal those of kiv_backend_type in kiv_accel.h.
enum BackendType : int {
  BackendAuto = 0,
  BackendMetal = 1,
  BackendWebGPU = 2,
  BackendCUDA = 3,
};

// Only the first value is written out and the others count up from it, so an operation inserted in
// the middle renumbers all that follow it.
enum OpType : int {
  OpMatMul = 0, OpReLU, OpGELU, OpSoftmax, OpLayerNorm, OpAttention,
  OpSHA256, OpKeccak256, OpPoseidon, OpECDSAVerify, OpEd25519Verify, OpBLSVerify,
  OpMerkleRoot, OpNTT, OpINTT, OpMSM, OpPolyMul,
  OpBFVEncrypt, OpBFVDecrypt, OpBFVAdd, OpBFVMul,
  OpKyberKeyGen, OpKyberEncaps, OpKyberDecaps, OpDilithiumSign, OpDilithiumVerify,
  OpConstantProductSwap, OpTWAP, OpOrderMatch,
};
inline constexpr int opCount = 29;
// OpOrderMatch is 28, and 28 + 1 = 29. An operation added before it stops the build until opCount
// is raised; one added after it needs this line changed too, or the count goes unchecked.
static_assert(OpOrderMatch + 1 == opCount);

// Each value is a separate bit, so capabilities combine with OR: CapFP16 | CapSubgroups is 5.
enum Capability : uint32_t {
  CapFP16 = 1,
  CapFP64 = 2,
  CapSubgroups = 4,
  CapInt64Atomics = 8,
};

// Numbered like kiv_dtype in kiv_accel.h, from 0 for Float32 to 7 for Uint64.
enum DType : int {
  Float32 = 0, Float16, Float64, Int32, Int64, Uint8, Uint32, Uint64,
};

// Smallest batches worth off-loading.
inline constexpr int BLSBatchVerifyThreshold = 64;
inline constexpr int BLSBatchAggregateThreshold = 128;
inline constexpr int HashBatchThreshold = 32;
inline constexpr int NTTBatchThreshold = 4;
inline constexpr int MSMBatchThreshold = 64;
inline constexpr int KyberBatchThreshold = 8;
inline constexpr int DilithiumBatchThreshold = 8;
inline constexpr int MLDSABatchThreshold = 8;

// The three modes are 2, 3 and 5, with a gap, so they do not serve as consecutive table indexes.
inline constexpr int MLDSAMode44 = 2;
inline constexpr int MLDSAMode65 = 3;
inline constexpr int MLDSAMode87 = 5;
inline constexpr int MLDSANTTPolyLen = 256;

inline constexpr size_t KyberPublicKeySize = 1184;
inline constexpr size_t KyberSecretKeySize = 2400;
inline constexpr size_t KyberCiphertextSize = 1088;
inline constexpr size_t KyberSharedKeySize = 32;
inline constexpr size_t DilithiumPublicKeySize = 1952;
inline constexpr size_t DilithiumSecretKeySize = 4016;
inline constexpr size_t DilithiumSignatureSize = 3309;
// Sizes are in bytes and grow with the parameter set: a signature takes 2420, 3309 or 4627, so a
// buffer made for one set is too small for the next.
inline constexpr size_t MLDSA44PublicKeySize = 1312;
inline constexpr size_t MLDSA44SecretKeySize = 2560;
inline constexpr size_t MLDSA44SignatureSize = 2420;
inline constexpr size_t MLDSA65PublicKeySize = 1952;
inline constexpr size_t MLDSA65SecretKeySize = 4032;
inline constexpr size_t MLDSA65SignatureSize = 3309;
inline constexpr size_t MLDSA87PublicKeySize = 2592;
inline constexpr size_t MLDSA87SecretKeySize = 4896;
inline constexpr size_t MLDSA87SignatureSize = 4627;

enum Priority : int {
  PriorityLow = 1,
  PriorityNormal = 5,
  PriorityHigh = 10,
  PriorityCritical = 100,
};

// Filled by Init.
extern std::map<std::string, std::vector<std::string>> pluginPaths;
// Look up with find or count where a back end may have no entry, since operator[] would insert an
// empty one.
extern std::map<BackendType, std::vector<std::string>> pluginNames;

void Init();

}  // namespace kiv::accel

#endif  // KIV_ACCEL_ACCEL_H_
