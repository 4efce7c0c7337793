// The bech32 prefixes that genesis documents may use.
#ifndef KIV_PKG_GENESIS_ALLOWED_HRPS_H_
#define KIV_PKG_GENESIS_ALLOWED_HRPS_H_

#include <string>
#include <string_view>

#include "math/set/set.h"

namespace kiv::pkg::genesis {

// "kiv", "test", "dev" and "local"; filled by Init. "custom" and "testing"
// are not allowed.
extern math::set::Set<std::string> allowedHRPs;

bool IsAllowedHRP(std::string_view hrp);

void Init();

}  // namespace kiv::pkg::genesis

#endif  // KIV_PKG_GENESIS_ALLOWED_HRPS_H_
