// How many validators the platform chain expects, fixed when the package starts.
#ifndef KIV_NODE_VMS_PLATFORMVM_VALIDATOR_SETTINGS_H_
#define KIV_NODE_VMS_PLATFORMVM_VALIDATOR_SETTINGS_H_

namespace kiv::node::vms::platformvm {

// A build with a single validator needs no quorum; this build has none.
inline constexpr bool SingleValidatorMode = false;

// 3 and true by default; 1 and false in single-validator mode.
int MinValidatorCount();
bool RequireValidatorApproval();

// Applies the single-validator mode to the settings.
void Init();

}  // namespace kiv::node::vms::platformvm

#endif  // KIV_NODE_VMS_PLATFORMVM_VALIDATOR_SETTINGS_H_
