// Asset name and symbol limits of the exchange chain and their error values,
// made at start-up. Nothing in this system returns them.
#ifndef KIV_NODE_VMS_XVM_TXS_EXECUTOR_ERRORS_H_
#define KIV_NODE_VMS_XVM_TXS_EXECUTOR_ERRORS_H_

#include <cstddef>
#include <optional>

#include "errors/error.h"

namespace kiv::node::vms::xvm::txs::executor {

inline constexpr size_t minNameLen = 1;
inline constexpr size_t maxNameLen = 128;
inline constexpr size_t minSymbolLen = 1;
inline constexpr size_t maxSymbolLen = 4;
inline constexpr size_t maxDenomination = 32;

// Filled by Init.
extern std::optional<Error> errNameTooShort;
extern std::optional<Error> errNameTooLong;
extern std::optional<Error> errSymbolTooShort;
extern std::optional<Error> errSymbolTooLong;

void Init();

}  // namespace kiv::node::vms::xvm::txs::executor

#endif  // KIV_NODE_VMS_XVM_TXS_EXECUTOR_ERRORS_H_
