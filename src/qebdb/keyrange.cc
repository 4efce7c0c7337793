/*
 * Merges, compares and prints key ranges over internal keys, whose versions sort newest first.
 */
#include "qebdb/keyrange.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace kiv::qebdb {

void keyRange::extend(const keyRange& kr) {
  if (kr.isEmpty()) return;
  if (isEmpty()) {
    *this = kr;
    return;
  }
  // An empty bound counts as unset and is replaced. When both ranges have content, size stays as
  // it was.
  if (left.empty() || y::CompareKeys(kr.left, left) < 0) left = kr.left;
  if (right.empty() || y::CompareKeys(kr.right, right) > 0) right = kr.right;
  if (kr.inf) inf = true;
}

bool keyRange::overlapsWith(const keyRange& dst) const {
  if (isEmpty()) return true;
  if (dst.isEmpty()) return false;
  if (inf || dst.inf) return true;
  // Both bounds are inclusive, so ranges that share one internal key overlap.
  if (y::CompareKeys(left, dst.right) > 0) return false;
  if (y::CompareKeys(right, dst.left) < 0) return false;
  return true;
}

std::string keyRange::String() const {
  return fmt::format("[left={:02x}, right={:02x}, inf={}]", fmt::join(left, ""), fmt::join(right, ""), inf);
}

keyRange keyRangeOf(std::span<const uint8_t> smallest, std::span<const uint8_t> biggest) {
  keyRange r;
  // The highest version sorts first and version 0 last.
  r.left = y::KeyWithTs(y::ParseKey(smallest), std::numeric_limits<uint64_t>::max());
  r.right = y::KeyWithTs(y::ParseKey(biggest), 0);
  return r;
}

}  // namespace kiv::qebdb
