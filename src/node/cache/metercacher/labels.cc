/*
 * Init assigns the hit and miss label sets, which are default-constructed until then.
 */
#include "node/cache/metercacher/labels.h"

namespace kiv::node::cache::metercacher {

metric::Labels hitLabels;
metric::Labels missLabels;

void Init() {
  hitLabels = {{"result", "hit"}};
  missLabels = {{"result", "miss"}};
}

}  // namespace kiv::node::cache::metercacher
