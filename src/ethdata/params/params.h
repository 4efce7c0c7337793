// Start-up of the chain parameters.
#ifndef KIV_ETHDATA_PARAMS_PARAMS_H_
#define KIV_ETHDATA_PARAMS_PARAMS_H_

namespace kiv::ethdata::params {

// Fills, in order: the genesis hashes, the main network's terminal total
// difficulty, the seven chain configurations, the network names, the test
// rules, the DAO values, the difficulty values and the system contracts.
// Stops the process when an embedded system-contract code is damaged.
void Init();

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_PARAMS_H_
