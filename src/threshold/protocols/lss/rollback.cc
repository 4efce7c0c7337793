/*
 * Creates rollback managers with empty history, including the shared default one.
 */
#include "threshold/protocols/lss/rollback.h"

namespace kiv::threshold::protocols::lss {

std::unique_ptr<RollbackManager> defaultRollbackManager;

std::unique_ptr<RollbackManager> NewRollbackManager(int maxGenerations) {
  auto m = std::make_unique<RollbackManager>();
  // A negative limit cast to size_t would be enormous and make reserve throw.
  m->history.reserve(static_cast<size_t>(maxGenerations > 0 ? maxGenerations : 0));
  m->maxGenerations = maxGenerations;
  m->currentGen = 0;
  return m;
}

void Init() { defaultRollbackManager = NewRollbackManager(10); }

}  // namespace kiv::threshold::protocols::lss
