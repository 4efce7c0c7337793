/*
 * Maps key prefixes to ids, where chosen positions of a prefix may match any byte.
 * parseIgnoreBytes turns a text such as "1,3-5" into one flag per position, and pathFlags fits the
 * flags to the prefix. AddMatch and DeleteMatch then walk the same path, taking the ignore branch
 * where a flag is set and the byte's child elsewhere. Get follows both branches at once and
 * gathers the ids on its way. Nothing here locks, so callers that share a trie with a writer must
 * do so themselves.
 */
#include "qebdb/trie/trie.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "strconv/quote.h"

namespace kiv::qebdb::trie {

// Every walk is iterative, destruction included: a prefix may be far longer
// than the stack is deep.
struct Trie::node {
  std::map<uint8_t, std::unique_ptr<node>> children;
  // The branch for a position where any byte matches; it exists beside the children, not instead
  // of them.
  std::unique_ptr<node> ignore;
  // Ids of the matches that end at this node. Adding the same match twice stores its id twice.
  std::vector<uint64_t> ids;

  node() = default;
  ~node() {
    std::vector<std::unique_ptr<node>> pending;
    // Moves a node's children out to the pending list, so that the node is destroyed with nothing
    // below it and its own destructor does not recurse.
    auto detach = [&pending](node& n) {
      for (auto& [b, c] : n.children) pending.push_back(std::move(c));
      n.children.clear();
      if (n.ignore) pending.push_back(std::move(n.ignore));
    };
    detach(*this);
    while (!pending.empty()) {
      std::unique_ptr<node> n = std::move(pending.back());
      pending.pop_back();
      detach(*n);
    }
  }

  bool isEmpty() const { return children.empty() && ids.empty() && !ignore; }
};

namespace {

inline constexpr Sentinel errSyntax{"invalid syntax"};
inline constexpr Sentinel errRange{"value out of range"};

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Empty parts are kept: "3,,5" gives three parts, and an empty text gives one empty part. A stray
// comma therefore reaches atoi as an empty item and is refused.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A decimal integer with an optional sign and nothing else.
Result<int64_t> atoi(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Checked before the conversion, so that from_chars can fail only on a number that is too large.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail(Errorf("strconv.Atoi: parsing {}: {}", strconv::Quote(s), errSyntax));
  }
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A negative number may be one larger in magnitude: 9223372036854775808 is accepted only with a
  // minus sign.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (ec != std::errc() || end != digits.data() + digits.size() || v > limit) {
    return Fail(Errorf("strconv.Atoi: parsing {}: {}", strconv::Quote(s), errRange));
  }
  // Negated while unsigned, because the magnitude of the smallest int64 does not fit in an int64.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

Result<void> checkPosition(int64_t p) {
  if (p < 0 || p > maxIgnorePosition) {
    return Fail(Errorf("Invalid position: {}, must be within 0-{}", p, maxIgnorePosition));
  }
  return {};
}

void extendTo(std::vector<bool>& flags, int64_t n) {
  if (flags.size() < static_cast<size_t>(n)) flags.resize(static_cast<size_t>(n), false);
}

}  // namespace

// "1, 3-5" first grows the list to 2 and sets flag 1, then grows it to 6 and sets 3, 4 and 5;
// flags 0 and 2 stay false. Items may overlap or come in any order, as the list only grows and
// flags are only set.
Result<std::vector<bool>> parseIgnoreBytes(std::string_view ig) {
  std::vector<bool> out;
  if (ig.empty()) return out;
  for (std::string_view item : split(trimSpace(ig), ',')) {
    item = trimSpace(item);
    // The dash always separates, so "-3" becomes a range with an empty start and fails in atoi,
    // and "1-2-3" has too many parts.
    const std::vector<std::string_view> r = split(item, '-');
    if (r.size() > 2) return Fail(Errorf("Invalid range: {}", item));
    const bool isRange = r.size() == 2;
    int64_t end = 0;
    if (isRange) {
      auto e = atoi(trimSpace(r[1]));
      if (!e) return Fail(e.error());
      end = *e;
    }
    auto start = atoi(trimSpace(r[0]));
    if (!start) return Fail(start.error());
    // Every position sizes the flag list: refuse those no key can reach.
    if (auto c = checkPosition(*start); !c) return Fail(c.error());
    if (isRange) {
      if (auto c = checkPosition(end); !c) return Fail(c.error());
    }
    extendTo(out, *start + 1);
    if (!isRange) {
      out[static_cast<size_t>(*start)] = true;
      continue;
    }
    extendTo(out, end + 1);
    for (int64_t i = *start; i <= end; ++i) out[static_cast<size_t>(i)] = true;
  }
  return out;
}

Trie::Trie() : root_(std::make_unique<node>()) {}
Trie::~Trie() = default;
// Moving leaves the source without a root node, so it may only be destroyed or assigned to
// afterwards.
Trie::Trie(Trie&&) noexcept = default;
Trie& Trie::operator=(Trie&&) noexcept = default;

void Trie::Add(std::span<const uint8_t> prefix, uint64_t id) {
  (void)AddMatch(pb::Match{.Prefix = {prefix.begin(), prefix.end()}, .IgnoreBytes = ""}, id);
}

void Trie::Delete(std::span<const uint8_t> prefix, uint64_t id) {
  (void)DeleteMatch(pb::Match{.Prefix = {prefix.begin(), prefix.end()}, .IgnoreBytes = ""}, id);
}

namespace {

Result<std::vector<bool>> pathFlags(const pb::Match& m) {
  auto flags = parseIgnoreBytes(m.IgnoreBytes);
  if (!flags) return Fail(Errorf("while parsing ignore bytes: {}: {}", m.IgnoreBytes, flags.error()));
  // Makes every index of the prefix valid for the walks. A list longer than the prefix is kept,
  // and its extra flags have no effect.
  if (flags->size() < m.Prefix.size()) flags->resize(m.Prefix.size(), false);
  return flags;
}

}  // namespace

Result<void> Trie::AddMatch(const pb::Match& m, uint64_t id) {
  auto flags = pathFlags(m);
  // Checked before the first node is made, so a match that is refused leaves the trie as it was.
  if (!flags) return Fail(flags.error());
  node* cur = root_.get();
  for (size_t i = 0; i < m.Prefix.size(); ++i) {
    // A reference to the slot, so the new node lands in the tree. For "abc" with position 1
    // ignored the path is a, ignore, c: the b is not stored, and "axc" matches as well.
    std::unique_ptr<node>& next = (*flags)[i] ? cur->ignore : cur->children[m.Prefix[i]];
    if (!next) next = std::make_unique<node>();
    cur = next.get();
  }
  // An empty prefix leaves cur at the root, and its id then matches every key.
  cur->ids.push_back(id);
  return {};
}

Result<void> Trie::DeleteMatch(const pb::Match& m, uint64_t id) {
  auto flags = pathFlags(m);
  if (!flags) return Fail(flags.error());
  // The slots that hold each node of the path, to drop the empty ones.
  std::vector<std::pair<node*, int>> path;  // parent, byte or -1 for ignore
  node* cur = root_.get();
  for (size_t i = 0; i < m.Prefix.size(); ++i) {
    node* next = nullptr;
    int via = -1;
    if ((*flags)[i]) {
      next = cur->ignore.get();
    } else if (auto it = cur->children.find(m.Prefix[i]); it != cur->children.end()) {
      next = it->second.get();
      via = m.Prefix[i];
    }
    // The path ends early, so the match was not added: nothing to delete, and no error.
    if (next == nullptr) return {};
    path.emplace_back(cur, via);
    cur = next;
  }
  // Removes every copy of the id, even if the match was added more than once.
  std::erase(cur->ids, id);
  // Only this path can have become empty: adding never leaves an empty node.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto& [parent, via] = *it;
    std::unique_ptr<node>& slot = via < 0 ? parent->ignore : parent->children[static_cast<uint8_t>(via)];
    // Goes from the deepest node upwards, since a parent can become empty only after its child is
    // dropped. The first node still in use ends the loop, because it keeps all those above it in
    // use. With "a" and "ab" added, deleting "ab" drops the node of b and stops at a, which has an
    // id.
    if (!slot->isEmpty()) break;
    if (via < 0) {
      slot.reset();
    } else {
      parent->children.erase(static_cast<uint8_t>(via));
    }
  }
  return {};
}

std::set<uint64_t> Trie::Get(std::span<const uint8_t> key) const {
  std::set<uint64_t> out;
  // Each entry is a node and the number of key bytes used to reach it.
  std::vector<std::pair<const node*, size_t>> pending{{root_.get(), 0}};
  while (!pending.empty()) {
    const auto [n, i] = pending.back();
    pending.pop_back();
    // Ids are taken at every node passed, not just the last, since each one ends a prefix of the
    // key. The set drops ids met on more than one branch.
    out.insert(n->ids.begin(), n->ids.end());
    // The key is used up, so what lies deeper belongs to longer prefixes.
    if (i == key.size()) continue;
    if (n->ignore) pending.emplace_back(n->ignore.get(), i + 1);
    if (auto it = n->children.find(key[i]); it != n->children.end()) pending.emplace_back(it->second.get(), i + 1);
  }
  return out;
}

size_t Trie::numNodes() const {
  size_t count = 0;
  std::vector<const node*> pending{root_.get()};
  while (!pending.empty()) {
    const node* n = pending.back();
    pending.pop_back();
    for (const auto& [b, c] : n->children) pending.push_back(c.get());
    if (n->ignore) pending.push_back(n->ignore.get());
    ++count;
  }
  // The root is always there and is not counted, so an empty trie gives 0.
  return count - 1;
}

}  // namespace kiv::qebdb::trie
