// Test plugin exporting all four entry points of the Vulkan kind.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t kiv_vulkan_platformvm_validator_set_apply() { return 0; }
__attribute__((visibility("default"))) int32_t kiv_vulkan_platformvm_stake_transition() { return 0; }
__attribute__((visibility("default"))) int32_t kiv_vulkan_platformvm_slashing_transition() { return 0; }
__attribute__((visibility("default"))) int32_t kiv_vulkan_platformvm_epoch_transition() { return 0; }
}
