// The post-quantum profile of a chain: which classical precompiles it
// forbids. A chain configuration may carry one.
#ifndef KIV_PQ_PROFILE_H_
#define KIV_PQ_PROFILE_H_

namespace kiv::pq {

struct Profile {
  bool ForbidEcrecover = false;
  bool ForbidP256Verify = false;
  bool ForbidSHA256 = false;
  bool ForbidRIPEMD160 = false;
  bool ForbidBlake2F = false;
  bool ForbidBn256 = false;
  bool ForbidBLS12381 = false;
  bool ForbidKZG = false;

  friend constexpr bool operator==(const Profile&, const Profile&) = default;
};

}  // namespace kiv::pq

#endif  // KIV_PQ_PROFILE_H_
