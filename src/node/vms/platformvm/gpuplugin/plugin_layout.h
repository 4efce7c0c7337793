// Record sizes as the plugin's shared kernel header
// (ops/platformvm/cuda/platformvm_kernels_common) lays them out. Change them
// only together with that header.
#ifndef KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_PLUGIN_LAYOUT_H_
#define KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_PLUGIN_LAYOUT_H_

#include <cstddef>

namespace kiv::node::vms::platformvm::gpuplugin::pluginlayout {

inline constexpr size_t ValidatorSlot = 176;
inline constexpr size_t StakeRecord = 64;
inline constexpr size_t SlashEvidence = 80;
inline constexpr size_t EpochState = 160;
inline constexpr size_t RoundDescriptor = 96;
inline constexpr size_t ValidatorOp = 176;
inline constexpr size_t StakeOp = 64;
inline constexpr size_t TransitionResult = 192;

}  // namespace kiv::node::vms::platformvm::gpuplugin::pluginlayout

#endif  // KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_PLUGIN_LAYOUT_H_
