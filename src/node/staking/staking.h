// Certificate limit of the staking layer and its start-up hash check.
#ifndef KIV_NODE_STAKING_STAKING_H_
#define KIV_NODE_STAKING_STAKING_H_

#include <cstddef>

#include "errors/error.h"

namespace kiv::node::staking {

inline constexpr size_t MaxCertificateLen = 2048;
inline constexpr Sentinel ErrCertificateTooLarge{"staking: certificate length is greater than 2048"};

// Stops the process when SHA-256 is not available.
void Init();

}  // namespace kiv::node::staking

#endif  // KIV_NODE_STAKING_STAKING_H_
