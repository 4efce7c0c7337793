// The VM manager's not-found error and its unused test chain manager.
#ifndef KIV_VM_MANAGER_MANAGER_H_
#define KIV_VM_MANAGER_MANAGER_H_

#include <map>
#include <string>

#include "errors/error.h"
#include "ids/id.h"

namespace kiv::vm::manager {

// A value of its own, distinct from the database layer's "not found".
inline constexpr Sentinel ErrNotFound{"not found"};

struct chainManager {
  std::map<ids::ID, std::string> aliases;
  std::map<std::string, ids::ID> chains;
};

chainManager newTestChainManager();

void Init();

}  // namespace kiv::vm::manager

#endif  // KIV_VM_MANAGER_MANAGER_H_
