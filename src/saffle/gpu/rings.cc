/*
 * Holds the process-wide ring table; Init empties it, dropping earlier entries.
 */
#include "saffle/gpu/rings.h"

namespace kiv::saffle::gpu {

std::map<std::string, RingInfo> registeredRings;

void Init() { registeredRings.clear(); }

}  // namespace kiv::saffle::gpu
