// Record-length errors of the platform chain's state storage. The texts
// carry the expected lengths.
#ifndef KIV_NODE_VMS_PLATFORMVM_STATE_ERRORS_H_
#define KIV_NODE_VMS_PLATFORMVM_STATE_ERRORS_H_

#include <cstddef>

#include "errors/error.h"

namespace kiv::node::vms::platformvm::state {

inline constexpr size_t chainIDNodeIDEntryLength = 52;  // chain ID + node ID
inline constexpr size_t diffKeyLength = 60;
inline constexpr size_t weightValueLength = 41;
inline constexpr size_t expiryEntryLength = 40;

inline constexpr Sentinel errUnexpectedChainIDNodeIDLength{"expected chainID+nodeID entry length 52"};
inline constexpr Sentinel errUnexpectedDiffKeyLength{"expected diff key length 60"};
inline constexpr Sentinel errUnexpectedWeightValueLength{"expected weight value length 41"};
inline constexpr Sentinel errUnexpectedExpiryEntryLength{"expected expiry entry length 40"};

}  // namespace kiv::node::vms::platformvm::state

#endif  // KIV_NODE_VMS_PLATFORMVM_STATE_ERRORS_H_
