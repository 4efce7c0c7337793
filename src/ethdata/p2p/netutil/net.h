// IP networks given as CIDR prefixes, and lists of them.
#ifndef KIV_ETHDATA_P2P_NETUTIL_NET_H_
#define KIV_ETHDATA_P2P_NETUTIL_NET_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace kiv::ethdata::p2p::netutil {

// A network: its address with the host bits cleared (4 bytes for IPv4, 16
// for IPv6) and its prefix length.
struct IPNet {
  std::vector<uint8_t> ip;
  int bits = 0;

  // Whether `addr` (4 or 16 bytes; an IPv4-mapped IPv6 address counts as
  // IPv4) lies in the network.
  bool Contains(std::span<const uint8_t> addr) const;
  // The CIDR text, as "192.0.2.0/24".
  std::string String() const;

  friend bool operator==(const IPNet&, const IPNet&) = default;
};

// An address and prefix length such as "192.0.2.0/24" or "2001:db8::/32".
// Fails with "invalid CIDR address: " and the text.
Result<IPNet> ParseCIDR(std::string_view text);

class Netlist {
 public:
  // Appends the network of a CIDR text.
  Result<void> Add(std::string_view cidr);
  // Whether any network of the list holds `addr`.
  bool Contains(std::span<const uint8_t> addr) const;
  const std::vector<IPNet>& Nets() const { return nets_; }

 private:
  std::vector<IPNet> nets_;
};

}  // namespace kiv::ethdata::p2p::netutil

#endif  // KIV_ETHDATA_P2P_NETUTIL_NET_H_
