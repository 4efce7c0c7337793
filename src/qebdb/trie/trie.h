// The match trie of change subscriptions: finds which subscriptions'
// matches a written key matches. A path through the trie is a match's
// prefix, with ignored positions taking the node's `ignore` branch, which
// any key byte may follow.
#ifndef KIV_QEBDB_TRIE_TRIE_H_
#define KIV_QEBDB_TRIE_TRIE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qebdb/pb/match.h"

namespace kiv::qebdb::trie {

// The last position of the longest key as written: a 65,000-byte user key
// and its 8-byte version. Ignore-bytes texts naming later positions are
// refused.
inline constexpr int64_t maxIgnorePosition = 65007;

// The flags of an ignore-bytes text: flag i is set when position i is
// ignored. The text is empty, or comma-separated items, each a decimal
// position or two joined by "-" (both included); blanks around the text,
// items and numbers are allowed. "3, 5-8" ignores 3, 5, 6, 7 and 8.
Result<std::vector<bool>> parseIgnoreBytes(std::string_view ig);

// Not safe for concurrent use; the publisher guards it with its mutex.
class Trie {
 public:
  Trie();
  ~Trie();
  Trie(Trie&&) noexcept;
  Trie& operator=(Trie&&) noexcept;

  // AddMatch of the prefix with nothing ignored.
  void Add(std::span<const uint8_t> prefix, uint64_t id);
  // Adds id at the end of the match's path. Fails only on a bad
  // ignore-bytes text, changing nothing.
  Result<void> AddMatch(const pb::Match& m, uint64_t id);

  // The ids of every match the key matches: a key matches when it is at
  // least as long as the prefix and equals it at every position not ignored.
  std::set<uint64_t> Get(std::span<const uint8_t> key) const;

  // DeleteMatch of the prefix with nothing ignored.
  void Delete(std::span<const uint8_t> prefix, uint64_t id);
  // Removes every occurrence of id at the end of the match's path, then
  // drops the nodes left empty. A path not in the trie is no error.
  Result<void> DeleteMatch(const pb::Match& m, uint64_t id);

  // Nodes besides the root, for diagnostics.
  size_t numNodes() const;

 private:
  struct node;
  std::unique_ptr<node> root_;
};

inline Trie NewTrie() { return Trie(); }

}  // namespace kiv::qebdb::trie

#endif  // KIV_QEBDB_TRIE_TRIE_H_
