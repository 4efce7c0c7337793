// Error values of the validator sets.
#ifndef KIV_VALIDATORS_ERRORS_H_
#define KIV_VALIDATORS_ERRORS_H_

#include "errors/error.h"

namespace kiv::validators {

inline constexpr Sentinel ErrUnknownValidator{"unknown validator"};
inline constexpr Sentinel ErrWeightOverflow{"weight overflowed"};

}  // namespace kiv::validators

#endif  // KIV_VALIDATORS_ERRORS_H_
