// Labels of cache hit and miss counts.
#ifndef KIV_CACHE_METERCACHER_LABELS_H_
#define KIV_CACHE_METERCACHER_LABELS_H_

#include "metric/metric.h"

namespace kiv::cache::metercacher {

// {"result": "hit"} and {"result": "miss"}; filled by Init.
extern metric::Labels hitLabels;
extern metric::Labels missLabels;

void Init();

}  // namespace kiv::cache::metercacher

#endif  // KIV_CACHE_METERCACHER_LABELS_H_
