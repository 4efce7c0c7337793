// The system address and the system contracts with their runtime codes.
// The codes are embedded at build time and decoded and checked by Init.
#ifndef KIV_ETHDATA_PARAMS_SYSTEM_CONTRACTS_H_
#define KIV_ETHDATA_PARAMS_SYSTEM_CONTRACTS_H_

#include <cstdint>
#include <vector>

#include "ethcommon/types.h"

namespace kiv::ethdata::params {

// The caller of system calls.
extern ethcommon::Address SystemAddress;

// Beacon block roots (EIP-4788), 97 bytes of code.
extern ethcommon::Address BeaconRootsAddress;
extern std::vector<uint8_t> BeaconRootsCode;
// Historical block hashes (EIP-2935), 83 bytes.
extern ethcommon::Address HistoryStorageAddress;
extern std::vector<uint8_t> HistoryStorageCode;
// Withdrawal requests (EIP-7002), 504 bytes.
extern ethcommon::Address WithdrawalQueueAddress;
extern std::vector<uint8_t> WithdrawalQueueCode;
// Consolidation requests (EIP-7251), 414 bytes.
extern ethcommon::Address ConsolidationQueueAddress;
extern std::vector<uint8_t> ConsolidationQueueCode;

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_SYSTEM_CONTRACTS_H_
