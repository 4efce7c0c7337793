/*
 * Writes a NodeID as its prefix plus cb58 and reads it back, leaving the decoding to the ShortID
 * parser and rewrapping the 20 bytes.
 */
#include "ids/node_id.h"

#include "crypto/cb58/cb58.h"
#include "ids/id.h"
#include "ids/short_id.h"

namespace kiv::ids {

std::string NodeID::String() const {
  std::string s(NodeIDPrefix);
  s += *crypto::cb58::Encode(span());
  return s;
}

std::string NodeID::MarshalJSON() const {
  std::string s = "\"";
  s += String();
  s.push_back('"');
  return s;
}

Result<void> NodeID::UnmarshalJSON(std::string_view text) {
  if (text == "null") return {};
  // Two quotes and the 7-character prefix make 9, so at least one more character is needed; this
  // also keeps front() and back() off empty input.
  constexpr size_t kMin = 2 + NodeIDPrefix.size();
  if (text.size() <= kMin) return Fail(Errorf("{}: expected to be > {}", errShortNodeID, kMin));
  if (text.front() != '"' || text.back() != '"') return Fail(errMissingQuotes);
  auto id = NodeIDFromString(text.substr(1, text.size() - 2));
  if (!id) {
    *this = NodeID();
    return Fail(id.error());
  }
  *this = *id;
  return {};
}

Result<NodeID> NodeIDFromString(std::string_view s) {
  auto id = ShortFromPrefixedString(s, NodeIDPrefix);
  if (!id) return Fail(id.error());
  return NodeID(id->array());
}

}  // namespace kiv::ids
