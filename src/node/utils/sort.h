// The node's copy of the generic sort: the same operation as utils::Sort.
#ifndef KIV_NODE_UTILS_SORT_H_
#define KIV_NODE_UTILS_SORT_H_

#include "utils/sort.h"

namespace kiv::node::utils {

using kiv::utils::Sort;

}  // namespace kiv::node::utils

#endif  // KIV_NODE_UTILS_SORT_H_
