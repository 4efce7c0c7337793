// The caches are templates; instantiating the text-keyed form here has the
// library's warnings applied to every member.
#include "container/lru_cache.h"

#include <string>

namespace kiv::container {

template class LRUCache<std::string, std::string>;

}  // namespace kiv::container
