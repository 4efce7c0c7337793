#include "vm/manager/manager.h"

namespace kiv::vm::manager {

namespace {
// Built at start-up and referenced by nothing.
chainManager testChainManager;
}  // namespace

chainManager newTestChainManager() { return chainManager{}; }

void Init() { testChainManager = newTestChainManager(); }

}  // namespace kiv::vm::manager
