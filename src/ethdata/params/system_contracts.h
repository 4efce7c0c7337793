// The system address and the system contracts with their runtime codes.
// The codes are embedded at build time and decoded and checked by Init.
#ifndef KIV_ETHDATA_PARAMS_SYSTEM_CONTRACTS_H_
#define KIV_ETHDATA_PARAMS_SYSTEM_CONTRACTS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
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

namespace detail {
// The bytes of a built-in code's hex text; stops the process unless the text
// is exactly `want` bytes of hex.
std::vector<uint8_t> checkedCode(std::string_view name, std::string_view hex, size_t want);
}  // namespace detail

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_SYSTEM_CONTRACTS_H_
