// Parameter profile of a module-lattice signature ring.
#ifndef KIV_MLWE_PROFILE_H_
#define KIV_MLWE_PROFILE_H_

#include <cstdint>
#include <string_view>

namespace kiv::mlwe {

struct Profile {
  std::string_view Name;
  int N = 0;
  uint32_t Q = 0;
  int K = 0;
  int L = 0;
  int Eta = 0;
  int Tau = 0;
  uint32_t Gamma1 = 0;
  uint32_t Gamma2 = 0;
  int Omega = 0;
};

}  // namespace kiv::mlwe

#endif  // KIV_MLWE_PROFILE_H_
