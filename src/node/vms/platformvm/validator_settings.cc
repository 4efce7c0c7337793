/*
 * Keeps two validator settings in file-local variables that Init lowers only when
 * SingleValidatorMode is true; with that constant false, calling Init changes nothing.
 */
#include "node/vms/platformvm/validator_settings.h"

namespace kiv::node::vms::platformvm {

namespace {

int min_validator_count = 3;
bool require_validator_approval = true;

}  // namespace

int MinValidatorCount() { return min_validator_count; }
bool RequireValidatorApproval() { return require_validator_approval; }

void Init() {
  if (SingleValidatorMode) {
    min_validator_count = 1;
    require_validator_approval = false;
  }
}

}  // namespace kiv::node::vms::platformvm
