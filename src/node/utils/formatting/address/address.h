// The command's copy of FormatBech32: the same operation and error text as
// the platform's address package.
#ifndef KIV_NODE_UTILS_FORMATTING_ADDRESS_ADDRESS_H_
#define KIV_NODE_UTILS_FORMATTING_ADDRESS_ADDRESS_H_

#include "address/address.h"

namespace kiv::node::utils::formatting::address {

using kiv::address::errBits8To5;
using kiv::address::FormatBech32;

}  // namespace kiv::node::utils::formatting::address

#endif  // KIV_NODE_UTILS_FORMATTING_ADDRESS_ADDRESS_H_
