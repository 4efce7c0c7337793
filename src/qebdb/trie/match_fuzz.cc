// Matches from arbitrary bytes: the first line is the ignore-bytes text, the
// rest the prefix. Parsing never crashes or sizes the flags beyond the
// longest key; an added match matches its own prefix, and deleting it
// leaves an empty trie.
#include <cstdint>
#include <string_view>

#include "qebdb/trie/trie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::qebdb;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view ignore = in.substr(0, nl);
  const std::string_view prefix = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  auto flags = trie::parseIgnoreBytes(ignore);
  if (flags && flags->size() > static_cast<size_t>(trie::maxIgnorePosition) + 1) __builtin_trap();

  pb::Match m{{prefix.begin(), prefix.end()}, std::string(ignore)};
  trie::Trie t;
  auto added = t.AddMatch(m, 1);
  if (added.has_value() != flags.has_value()) __builtin_trap();
  if (!added) return 0;
  if (!t.Get(m.Prefix).contains(1)) __builtin_trap();
  if (!t.DeleteMatch(m, 1) || t.numNodes() != 0) __builtin_trap();
  return 0;
}
