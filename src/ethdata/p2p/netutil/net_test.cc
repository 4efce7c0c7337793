/*
 * Covers CIDR parsing, including host bits and malformed text, and membership in network lists.
 * The lists special4 and special6 are used as they stand after startup, without the tests filling
 * them; a local Netlist covers the empty list and failed additions.
 */
#include "ethdata/p2p/netutil/net.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ethdata/p2p/netutil/netutil.h"

namespace kiv::ethdata::p2p::netutil {
namespace {

std::vector<uint8_t> ip(const char* text) {
  uint8_t buf[16];
  if (inet_pton(AF_INET, text, buf) == 1) return {buf, buf + 4};
  EXPECT_EQ(inet_pton(AF_INET6, text, buf), 1) << text;
  return {buf, buf + 16};
}

TEST(ParseCIDR, NetworksKeepOnlyTheirPrefix) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"192.0.2.77/24", "192.0.2.0/24"},     {"0.0.0.0/8", "0.0.0.0/8"},
      {"198.19.255.1/15", "198.18.0.0/15"},  {"255.255.255.255/32", "255.255.255.255/32"},
      {"10.1.2.3/0", "0.0.0.0/0"},           {"2001:1::1/128", "2001:1::1/128"},
      {"2001:1f::5/28", "2001:10::/28"},     {"2001:db8::ffff/32", "2001:db8::/32"},
  };
  for (const Case& c : cases) {
    auto n = ParseCIDR(c.in);
    ASSERT_TRUE(n) << c.in;
    // In "2001:1f::5/28" the prefix ends inside the fourth byte: 4 bits remain, and 0x1f & 0xf0
    // leaves 0x10.
    EXPECT_EQ(n->String(), c.want);
  }
}

TEST(ParseCIDR, Errors) {
  for (const char* bad : {"192.0.2.0", "192.0.2.0/33", "192.0.2.0/", "192.0.2/24", "2001:db8::/129",
                          "example.com/8", "192.0.2.0/-1", "192.0.2.0/2a", "/8", "192.0.2.0/1000",
                          "fe80::1%eth0/64", ""}) {
    auto n = ParseCIDR(bad);
    ASSERT_FALSE(n) << bad;
    // The message quotes the whole input, whichever part of it was rejected.
    EXPECT_EQ(n.error().message(), std::string("invalid CIDR address: ") + bad);
  }
}

TEST(Netlist, SpecialRangesFilledAtStartup) {
  EXPECT_EQ(special4.Nets().size(), 14u);
  EXPECT_EQ(special6.Nets().size(), 11u);
  struct Case {
    const char* addr;
    bool in4, in6;
  };
  const Case cases[] = {
      {"192.0.2.5", true, false},      {"198.19.0.1", true, false},   {"198.20.0.1", false, false},
      {"8.8.8.8", false, false},       {"192.0.0.9", true, false},    {"192.0.0.10", false, false},
      {"::ffff:203.0.113.9", true, false}, {"2001:db8::1", false, true}, {"2001:1::1", false, true},
      {"2001:1::2", false, false},     {"2003::1", false, false},     {"2002:c000:204::1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(special4.Contains(ip(c.addr)), c.in4);
    EXPECT_EQ(special6.Contains(ip(c.addr)), c.in6);
  }
  Netlist l;
  EXPECT_FALSE(l.Contains(ip("192.0.2.5")));
  ASSERT_TRUE(l.Add("192.0.2.0/24"));
  EXPECT_FALSE(l.Add("nonsense"));
  // The failed addition left the list as it was.
  EXPECT_EQ(l.Nets().size(), 1u);
  // Two bytes match neither address length, so the answer is no before any bits are compared.
  const uint8_t shortAddr[] = {192, 0};
  EXPECT_FALSE(l.Contains(shortAddr));
}

}  // namespace
}  // namespace kiv::ethdata::p2p::netutil
