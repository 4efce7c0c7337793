/*
 * Init hands the SHA-256 availability result to the TLS layer's start-up requirement.
 */
#include "staking/staking.h"

#include "tls/tls.h"

namespace kiv::staking {

void Init() { kiv::tls::RequireSHA256(kiv::tls::SHA256Available()); }

}  // namespace kiv::staking
