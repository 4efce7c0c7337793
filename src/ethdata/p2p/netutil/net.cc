/*
 * Turns CIDR text into a network with its host bits cleared, and tests addresses against it by
 * comparing leading bits. ParseCIDR produces the networks, Netlist::Add collects them, and
 * Netlist::Contains tries them in order until one matches.
 */
#include "ethdata/p2p/netutil/net.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace kiv::ethdata::p2p::netutil {

namespace {

constexpr uint8_t kV4InV6Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// `addr` as 4 bytes when it is IPv4 or IPv4-mapped, else unchanged.
std::span<const uint8_t> normalise(std::span<const uint8_t> addr) {
  if (addr.size() == 16 && std::memcmp(addr.data(), kV4InV6Prefix, 12) == 0)
    return addr.subspan(12);
  return addr;
}

// Both spans must be equally long and hold at least `bits` bits. For a /15, one whole byte is
// compared and then 7 bits under mask 0xfe, so 198.18 and 198.19 match.
bool prefixMatches(std::span<const uint8_t> a, std::span<const uint8_t> b, int bits) {
  const size_t whole = static_cast<size_t>(bits / 8);
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  const int rest = bits % 8;
  // Also keeps the read below in bounds: for a /32, a[whole] would be a fifth byte.
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool IPNet::Contains(std::span<const uint8_t> addr) const {
  // Only an IPv4 network unwraps mapped addresses; against an IPv6 network they stay 16 bytes.
  std::span<const uint8_t> a = ip.size() == 4 ? normalise(addr) : addr;
  if (a.size() != ip.size()) return false;
  return prefixMatches(a, ip, bits);
}

std::string IPNet::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  const int family = ip.size() == 4 ? AF_INET : AF_INET6;
  if (inet_ntop(family, ip.data(), buf, sizeof(buf)) == nullptr) return "<invalid>";
  return fmt::format("{}/{}", buf, bits);
}

Result<IPNet> ParseCIDR(std::string_view text) {
  const auto bad = [text] { return Fail(Errorf("invalid CIDR address: {}", text)); };
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string addr(text.substr(0, slash));
  const std::string_view mask = text.substr(slash + 1);

  IPNet n;
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, addr.c_str(), buf.data()) == 1) {
    n.ip.assign(buf.begin(), buf.begin() + 4);
  } else if (inet_pton(AF_INET6, addr.c_str(), buf.data()) == 1) {
    n.ip.assign(buf.begin(), buf.end());
  } else {
    return bad();
  }
  const int maxBits = static_cast<int>(8 * n.ip.size());
  // Three digits are enough for 128 and cap the number at 999, so the sum below cannot overflow.
  if (mask.empty() || mask.size() > 3) return bad();
  int bits = 0;
  for (char c : mask) {
    if (c < '0' || c > '9') return bad();
    bits = bits * 10 + (c - '0');
  }
  if (bits > maxBits) return bad();
  n.bits = bits;
  // Keep only the network part.
  for (size_t i = 0; i < n.ip.size(); ++i) {
    const int left = bits - static_cast<int>(8 * i);
    if (left >= 8) continue;
    n.ip[i] &= left <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - left));
  }
  return n;
}

Result<void> Netlist::Add(std::string_view cidr) {
  auto n = ParseCIDR(cidr);
  if (!n) return Fail(n.error());
  nets_.push_back(std::move(*n));
  return {};
}

bool Netlist::Contains(std::span<const uint8_t> addr) const {
  for (const IPNet& n : nets_)
    if (n.Contains(addr)) return true;
  return false;
}

}  // namespace kiv::ethdata::p2p::netutil
