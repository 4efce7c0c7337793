// Big-integer constants and maximum values of package common, filled at
// start-up.
#ifndef KIV_ETHCOMMON_CONSTANTS_H_
#define KIV_ETHCOMMON_CONSTANTS_H_

#include <gmpxx.h>
#include <re2/re2.h>

#include "ethcommon/types.h"

namespace kiv::ethcommon {

extern mpz_class Big0, Big1, Big2, Big3, Big32, Big256, Big257;
extern mpz_class U2560;  // a 256-bit zero
extern Address MaxAddress;
extern Hash MaxHash;

// "\.[0-9]{4,}", compiled at start-up.
const RE2& prettyDurationRe();

void Init();

}  // namespace kiv::ethcommon

#endif  // KIV_ETHCOMMON_CONSTANTS_H_
