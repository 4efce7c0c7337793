// Match: one change-subscription filter. It has no byte encoding; Size is
// what two length-prefixed fields would take.
#ifndef KIV_QEBDB_PB_MATCH_H_
#define KIV_QEBDB_PB_MATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::qebdb::pb {

struct Match {
  std::vector<uint8_t> Prefix;
  std::string IgnoreBytes;  // which key positions are ignored when matching

  size_t Size() const { return Prefix.size() + IgnoreBytes.size() + 8; }
  void Reset() { *this = Match{}; }
  std::string String() const { return "Match{...}"; }

  bool operator==(const Match&) const = default;
};

}  // namespace kiv::qebdb::pb

#endif  // KIV_QEBDB_PB_MATCH_H_
