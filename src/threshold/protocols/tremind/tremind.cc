/*
 * Points three names at existing parameter records without copying them; the pointers are null
 * until Init runs.
 */
#include "threshold/protocols/tremind/tremind.h"

namespace kiv::threshold::protocols::tremind {

const Params* ParamsP44 = nullptr;
const Params* ParamsP65 = nullptr;
const Params* ParamsP87 = nullptr;

void Init() {
  ParamsP44 = &kiv::tremind::ParamsP44;
  ParamsP65 = &kiv::tremind::ParamsP65;
  ParamsP87 = &kiv::tremind::ParamsP87;
}

}  // namespace kiv::threshold::protocols::tremind
