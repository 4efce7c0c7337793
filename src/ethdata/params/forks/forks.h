// The protocol upgrades of an Ethereum-style chain, in activation order.
#ifndef KIV_ETHDATA_PARAMS_FORKS_FORKS_H_
#define KIV_ETHDATA_PARAMS_FORKS_FORKS_H_

namespace kiv::ethdata::params::forks {

// The values rise in activation order, so forks can be compared directly: London (12) < Cancun
// (17). They are written out, so inserting a fork in the middle means renumbering the entries
// after it.
enum Fork : int {
  Frontier = 0,
  FrontierThawing = 1,
  Homestead = 2,
  DAO = 3,
  TangerineWhistle = 4,
  SpuriousDragon = 5,
  Byzantium = 6,
  Constantinople = 7,
  Petersburg = 8,
  Istanbul = 9,
  MuirGlacier = 10,
  Berlin = 11,
  London = 12,
  ArrowGlacier = 13,
  GrayGlacier = 14,
  Paris = 15,
  Shanghai = 16,
  Cancun = 17,
  Prague = 18,
  Osaka = 19,
  BPO1 = 20,
  BPO2 = 21,
  BPO3 = 22,
  BPO4 = 23,
  BPO5 = 24,
  Amsterdam = 25,
};

}  // namespace kiv::ethdata::params::forks

#endif  // KIV_ETHDATA_PARAMS_FORKS_FORKS_H_
