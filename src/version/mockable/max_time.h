// The version package's copy of the largest instant.
#ifndef KIV_VERSION_MOCKABLE_MAX_TIME_H_
#define KIV_VERSION_MOCKABLE_MAX_TIME_H_

#include "timer/mockable/clock.h"
#include "timer/time.h"

namespace kiv::version::mockable {

using kiv::timer::mockable::Clock;
inline constexpr kiv::timer::Time MaxTime = kiv::timer::MaxTime;

}  // namespace kiv::version::mockable

#endif  // KIV_VERSION_MOCKABLE_MAX_TIME_H_
