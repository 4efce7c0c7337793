// The threshold protocols' view of the threshold ML-DSA parameter sets.
#ifndef KIV_THRESHOLD_PROTOCOLS_TREMIND_TREMIND_H_
#define KIV_THRESHOLD_PROTOCOLS_TREMIND_TREMIND_H_

#include "tremind/params.h"

namespace kiv::threshold::protocols::tremind {

using Params = kiv::tremind::Params;

// Set by Init to the records of package tremind.
extern const Params* ParamsP44;
extern const Params* ParamsP65;
extern const Params* ParamsP87;

void Init();

}  // namespace kiv::threshold::protocols::tremind

#endif  // KIV_THRESHOLD_PROTOCOLS_TREMIND_TREMIND_H_
