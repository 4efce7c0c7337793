// NodeID: a 20-byte node identifier, text form "NodeID-" and cb58.
#ifndef KIV_IDS_NODE_ID_H_
#define KIV_IDS_NODE_ID_H_

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/fixed_bytes.h"

namespace kiv::ids {

inline constexpr size_t NodeIDLen = 20;
inline constexpr std::string_view NodeIDPrefix = "NodeID-";

inline constexpr Sentinel errShortNodeID{"insufficient NodeID length"};

class NodeID : public FixedBytes<NodeIDLen> {
 public:
  using FixedBytes::FixedBytes;

  std::string String() const;
  std::vector<uint8_t> Bytes() const { return {begin(), end()}; }
  std::string MarshalText() const { return String(); }
  std::string MarshalJSON() const;
  // Quoted form required; `null` leaves the value; any failure past the
  // length and quote checks zeroes it.
  Result<void> UnmarshalJSON(std::string_view text);
  Result<void> UnmarshalText(std::string_view text) { return UnmarshalJSON(text); }
};

Result<NodeID> NodeIDFromString(std::string_view s);

}  // namespace kiv::ids

template <>
struct std::hash<kiv::ids::NodeID> {
  size_t operator()(const kiv::ids::NodeID& id) const { return kiv::ids::HashBytes(id); }
};

#endif  // KIV_IDS_NODE_ID_H_
