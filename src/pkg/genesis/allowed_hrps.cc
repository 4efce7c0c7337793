/*
 * Holds the permitted prefixes; until Init fills the set every prefix is refused, and matching is
 * case-sensitive.
 */
#include "pkg/genesis/allowed_hrps.h"

namespace kiv::pkg::genesis {

math::set::Set<std::string> allowedHRPs;

bool IsAllowedHRP(std::string_view hrp) { return allowedHRPs.Contains(std::string(hrp)); }

void Init() { allowedHRPs = math::set::Of<std::string>({"kiv", "test", "dev", "local"}); }

}  // namespace kiv::pkg::genesis
