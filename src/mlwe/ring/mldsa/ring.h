// The ML-DSA polynomial ring Z_q[X]/(X^256 + 1) of FIPS 204.
#ifndef KIV_MLWE_RING_MLDSA_RING_H_
#define KIV_MLWE_RING_MLDSA_RING_H_

#include "errors/error.h"
#include "mlwe/profile.h"

namespace kiv::mlwe::ring::mldsa {

inline constexpr Sentinel ErrProfile{"mldsa: profile is not a FIPS 204 ML-DSA ring"};

inline constexpr mlwe::Profile Profile65{
    .Name = "ML-DSA-65", .N = 256, .Q = 8380417, .K = 6, .L = 5, .Eta = 4, .Tau = 49,
    .Gamma1 = 524288, .Gamma2 = 261888, .Omega = 55};

// Packing of ring elements; which bit widths it uses follows gamma2.
struct Codec {
  uint32_t gamma2 = 0;
};

class Ring {
 public:
  const mlwe::Profile& profile() const { return profile_; }
  uint32_t gamma2() const { return gamma2_; }
  const Codec& codec() const { return codec_; }

 private:
  friend Result<Ring> NewRing(const mlwe::Profile& p);
  Ring(const mlwe::Profile& p) : profile_(p), gamma2_(p.Gamma2), codec_{p.Gamma2} {}

  mlwe::Profile profile_;
  uint32_t gamma2_;
  Codec codec_;
};

// N must be 256, Q 8380417, and Gamma2 one of FIPS 204's (q-1)/32 and (q-1)/88.
Result<Ring> NewRing(const mlwe::Profile& p);

}  // namespace kiv::mlwe::ring::mldsa

#endif  // KIV_MLWE_RING_MLDSA_RING_H_
