// The DAO hard fork: the extra-data marker of the fork's blocks, how many
// blocks carry it, and the contract that received the drained funds.
#ifndef KIV_ETHDATA_PARAMS_DAO_H_
#define KIV_ETHDATA_PARAMS_DAO_H_

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "ethcommon/types.h"

namespace kiv::ethdata::params {

// Filled by Init.
extern std::vector<uint8_t> DAOForkBlockExtra;  // "dao-hard-fork"
extern mpz_class DAOForkExtraRange;             // 10
extern ethcommon::Address DAORefundContract;

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_DAO_H_
