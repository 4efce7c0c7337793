// The threshold protocols' view of the resharing errors: the same values, so
// that Is() matches either name.
#ifndef KIV_THRESHOLD_PROTOCOLS_SAFFLE_RESHARE_ERRORS_H_
#define KIV_THRESHOLD_PROTOCOLS_SAFFLE_RESHARE_ERRORS_H_

#include "saffle/reshare/errors.h"

namespace kiv::threshold::protocols::saffle::reshare {

inline constexpr const Sentinel& ErrActivationFailed = kiv::saffle::reshare::ErrActivationFailed;

}  // namespace kiv::threshold::protocols::saffle::reshare

#endif  // KIV_THRESHOLD_PROTOCOLS_SAFFLE_RESHARE_ERRORS_H_
