#include "dkg/rss/rss.h"

namespace kiv::dkg::rss {

void Init() {}

}  // namespace kiv::dkg::rss
