// Rings registered for device-side threshold work, by name.
#ifndef KIV_SAFFLE_GPU_RINGS_H_
#define KIV_SAFFLE_GPU_RINGS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiv::saffle::gpu {

struct RingInfo {
  int LogN = 0;
  std::vector<uint64_t> Moduli;
};

// Empty after Init; no device code exists in this build.
extern std::map<std::string, RingInfo> registeredRings;

void Init();

}  // namespace kiv::saffle::gpu

#endif  // KIV_SAFFLE_GPU_RINGS_H_
