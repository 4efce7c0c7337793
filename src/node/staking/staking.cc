/*
 * At start-up, hands the result of the SHA-256 availability check to RequireSHA256.
 */
#include "node/staking/staking.h"

#include "tls/tls.h"

namespace kiv::node::staking {

void Init() { kiv::tls::RequireSHA256(kiv::tls::SHA256Available()); }

}  // namespace kiv::node::staking
