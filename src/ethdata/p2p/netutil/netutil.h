// Start-up of the network utilities: the special-purpose address ranges.
#ifndef KIV_ETHDATA_P2P_NETUTIL_NETUTIL_H_
#define KIV_ETHDATA_P2P_NETUTIL_NETUTIL_H_

#include "ethdata/p2p/netutil/net.h"

namespace kiv::ethdata::p2p::netutil {

// Special-purpose IPv4 (14) and IPv6 (11) ranges, filled by Init.
extern Netlist special4;
extern Netlist special6;

// Stops the process if a built-in prefix does not parse.
void Init();

}  // namespace kiv::ethdata::p2p::netutil

#endif  // KIV_ETHDATA_P2P_NETUTIL_NETUTIL_H_
