/*
 * Narrows a level's tables to those an iterator may need, by prefix range, by version and, for a
 * whole key, by bloom filter. pickTable tests one table alone, while pickTables bisects a list and
 * so relies on its tables being in key order without overlap. Both may keep a table that yields
 * nothing.
 */
#include "qebdb/iterator_options.h"

#include <algorithm>
#include <cstring>

#include "qebdb/y/bloom.h"
#include "qebdb/y/keys.h"

namespace kiv::qebdb {

IteratorOptions DefaultIteratorOptions() { return IteratorOptions{}; }

int IteratorOptions::compareToPrefix(std::span<const uint8_t> key) const {
  key = y::ParseKey(key);
  // Cutting makes every key with the prefix compare equal: under prefix "ab", "abc" gives 0, "b"
  // gives 1, and "a", a tie but shorter, gives -1.
  if (key.size() > Prefix.size()) key = key.first(Prefix.size());
  const size_t n = std::min(key.size(), Prefix.size());
  const int c = n == 0 ? 0 : std::memcmp(key.data(), Prefix.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (key.size() == Prefix.size()) return 0;
  return key.size() < Prefix.size() ? -1 : 1;
}

bool IteratorOptions::pickTable(table::TableInterface& t) const {
  if (SinceTs > 0 && t.MaxVersion() < SinceTs) return false;
  if (Prefix.empty()) return true;
  // For prefix "b", a table from "a" to "c" gives -1 here and 1 below, so it stays.
  if (compareToPrefix(t.Smallest()) > 0) return false;
  if (compareToPrefix(t.Biggest()) < 0) return false;
  if (prefixIsKey && t.DoesNotHave(y::Hash(Prefix))) return false;
  return true;
}

std::vector<table::TablePtr> IteratorOptions::pickTables(std::span<const table::TablePtr> all) const {
  // Runs after the key search, since maximum versions follow no order along the list and cannot be
  // bisected.
  auto sinceFilter = [this](std::vector<table::TablePtr> out) {
    if (SinceTs == 0) return out;
    std::erase_if(out, [this](const table::TablePtr& t) { return t->MaxVersion() < SinceTs; });
    return out;
  };
  if (Prefix.empty()) return sinceFilter({all.begin(), all.end()});
  // The first table whose biggest key reaches the prefix.
  auto first = std::partition_point(all.begin(), all.end(),
                                    [this](const table::TablePtr& t) { return compareToPrefix(t->Biggest()) < 0; });
  if (first == all.end()) return {};
  std::vector<table::TablePtr> out;
  if (!prefixIsKey) {
    auto last = std::partition_point(first, all.end(),
                                     [this](const table::TablePtr& t) { return compareToPrefix(t->Smallest()) <= 0; });
    out.assign(first, last);
    return sinceFilter(std::move(out));
  }
  const uint32_t hash = y::Hash(Prefix);
  for (auto it = first; it != all.end(); ++it) {
    if (compareToPrefix((*it)->Smallest()) > 0) break;
    // A filter can rule a key out but never prove it present, so a table kept here may still lack
    // it.
    if ((*it)->DoesNotHave(hash)) continue;
    out.push_back(*it);
  }
  return sinceFilter(std::move(out));
}

}  // namespace kiv::qebdb
