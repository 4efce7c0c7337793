// Errors of the resharing protocol.
#ifndef KIV_SAFFLE_RESHARE_ERRORS_H_
#define KIV_SAFFLE_RESHARE_ERRORS_H_

#include "errors/error.h"

namespace kiv::saffle::reshare {

inline constexpr Sentinel ErrActivationFailed{
    "reshare: activation cert failed to verify under group public key"};

}  // namespace kiv::saffle::reshare

#endif  // KIV_SAFFLE_RESHARE_ERRORS_H_
