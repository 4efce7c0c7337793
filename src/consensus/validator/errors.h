// The consensus layer's names for the validator-set errors: the very same
// values, so a caller may test for either name.
#ifndef KIV_CONSENSUS_VALIDATOR_ERRORS_H_
#define KIV_CONSENSUS_VALIDATOR_ERRORS_H_

#include "validators/errors.h"

namespace kiv::consensus::validator {

inline constexpr const Sentinel& ErrUnknownValidator = kiv::validators::ErrUnknownValidator;
inline constexpr const Sentinel& ErrWeightOverflow = kiv::validators::ErrWeightOverflow;

}  // namespace kiv::consensus::validator

#endif  // KIV_CONSENSUS_VALIDATOR_ERRORS_H_
