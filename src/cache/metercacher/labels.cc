/*
 * Builds the hit and miss label sets, which stay empty until Init runs.
 */
#include "cache/metercacher/labels.h"

namespace kiv::cache::metercacher {

metric::Labels hitLabels;
metric::Labels missLabels;

void Init() {
  hitLabels = {{"result", "hit"}};
  missLabels = {{"result", "miss"}};
}

}  // namespace kiv::cache::metercacher
