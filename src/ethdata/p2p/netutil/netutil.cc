/*
 * Builds two lists of special-purpose address ranges, one for IPv4 and one for IPv6, from prefixes
 * written in the source. Both stay default-constructed until Init assigns them, so Init must run
 * before anything relies on their contents.
 */
#include "ethdata/p2p/netutil/netutil.h"

#include <initializer_list>
#include <string_view>

#include "errors/panic.h"

namespace kiv::ethdata::p2p::netutil {

Netlist special4;
Netlist special6;

namespace {

Netlist fill(std::initializer_list<std::string_view> cidrs) {
  Netlist l;
  for (std::string_view c : cidrs)
    if (auto r = l.Add(c); !r) Panic(r.error().message());
  return l;
}

}  // namespace

void Init() {
  // Each assignment replaces the whole list with a freshly built one, so calling Init again does
  // not append duplicates.
  special4 = fill({"0.0.0.0/8", "192.0.0.0/29", "192.0.0.9/32", "192.0.0.170/32", "192.0.0.171/32",
                   "192.0.2.0/24", "192.31.196.0/24", "192.52.193.0/24", "192.88.99.0/24",
                   "192.175.48.0/24", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",
                   "255.255.255.255/32"});
  special6 = fill({"100::/64", "2001::/32", "2001:1::1/128", "2001:2::/48", "2001:3::/32",
                   "2001:4:112::/48", "2001:5::/32", "2001:10::/28", "2001:20::/28",
                   "2001:db8::/32", "2002::/16"});
}

}  // namespace kiv::ethdata::p2p::netutil
