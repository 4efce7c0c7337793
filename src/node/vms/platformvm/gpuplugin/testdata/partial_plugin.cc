// Test plugin exporting the first three entry points of the CUDA kind only.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t kiv_cuda_platformvm_validator_set_apply() { return 0; }
__attribute__((visibility("default"))) int32_t kiv_cuda_platformvm_stake_transition() { return 0; }
__attribute__((visibility("default"))) int32_t kiv_cuda_platformvm_slashing_transition() { return 0; }
}
