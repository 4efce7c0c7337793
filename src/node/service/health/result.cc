/*
 * Init resets the shared placeholder and sets its Error, so it reads as failed.
 */
#include "node/service/health/result.h"

namespace kiv::node::service::health {

Result notYetRunResult;

void Init() {
  notYetRunResult = Result{};
  notYetRunResult.Error = "not yet run";
}

}  // namespace kiv::node::service::health
