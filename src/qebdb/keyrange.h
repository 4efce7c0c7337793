// The key range a compaction reads or writes on one level: inclusive
// internal-key bounds, or every key.
#ifndef KIV_QEBDB_LEVELS_KEYRANGE_H_
#define KIV_QEBDB_LEVELS_KEYRANGE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "qebdb/y/keys.h"

namespace kiv::qebdb {

struct keyRange {
  std::vector<uint8_t> left{};   // smallest internal key, inclusive
  std::vector<uint8_t> right{};  // biggest internal key, inclusive
  bool inf = false;              // covers every key
  int64_t size = 0;              // estimated bytes, for range sampling only

  // No bounds and not infinite.
  bool isEmpty() const { return left.empty() && right.empty() && !inf; }
  // Same bounds and flag; size is ignored.
  bool equals(const keyRange& dst) const { return left == dst.left && right == dst.right && inf == dst.inf; }
  // Grows to cover kr as well.
  void extend(const keyRange& kr);
  // An empty range overlaps everything as the receiver and nothing as dst.
  bool overlapsWith(const keyRange& dst) const;
  // "[left=%x, right=%x, inf=%v]".
  std::string String() const;
};

// The range that covers every key.
inline const keyRange infRange{.inf = true};

// The range from the user key of `smallest` at the highest version to the
// user key of `biggest` at version 0, so that it covers every version of
// both end keys. The bounds are fresh copies.
keyRange keyRangeOf(std::span<const uint8_t> smallest, std::span<const uint8_t> biggest);

namespace detail {
template <class T>
const auto& tableRef(const T& t) {
  if constexpr (std::is_pointer_v<T> || requires { t.operator->(); })
    return *t;
  else
    return t;
}
}  // namespace detail

// A table as far as key ranges care: its smallest and biggest internal keys.
template <class T>
concept keyedTable = requires(const T& t) {
  { std::span<const uint8_t>(detail::tableRef(t).Smallest()) };
  { std::span<const uint8_t>(detail::tableRef(t).Biggest()) };
};

// The range of a list of tables (values, pointers or shared pointers):
// empty for no tables, else keyRangeOf the smallest of their smallest keys
// and the biggest of their biggest keys.
template <class Tables>
  requires keyedTable<typename Tables::value_type>
keyRange getKeyRange(const Tables& tables) {
  if (tables.empty()) return {};
  auto it = tables.begin();
  std::span<const uint8_t> smallest(detail::tableRef(*it).Smallest());
  std::span<const uint8_t> biggest(detail::tableRef(*it).Biggest());
  for (++it; it != tables.end(); ++it) {
    const auto& t = detail::tableRef(*it);
    if (y::CompareKeys(t.Smallest(), smallest) < 0) smallest = std::span<const uint8_t>(t.Smallest());
    if (y::CompareKeys(t.Biggest(), biggest) > 0) biggest = std::span<const uint8_t>(t.Biggest());
  }
  return keyRangeOf(smallest, biggest);
}

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LEVELS_KEYRANGE_H_
