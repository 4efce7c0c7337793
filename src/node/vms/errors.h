// The VM layer's not-found error: the same value as the VM manager's.
#ifndef KIV_NODE_VMS_ERRORS_H_
#define KIV_NODE_VMS_ERRORS_H_

#include "vm/manager/manager.h"

namespace kiv::node::vms {

inline constexpr const Sentinel& ErrNotFound = kiv::vm::manager::ErrNotFound;

}  // namespace kiv::node::vms

#endif  // KIV_NODE_VMS_ERRORS_H_
