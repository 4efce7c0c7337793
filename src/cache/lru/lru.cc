// See container/lru_cache.cc: the instantiation puts every member under the
// library's warnings.
#include "cache/lru/lru.h"

#include <string>

namespace kiv::cache::lru {

template class Cache<std::string, std::string>;

}  // namespace kiv::cache::lru
