// The options of a store iterator, and the table selection they imply: the
// levels add to a new iterator only the tables that can hold keys it will
// yield.
#ifndef KIV_QEBDB_ITERATOR_OPTIONS_H_
#define KIV_QEBDB_ITERATOR_OPTIONS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "qebdb/table/table.h"

namespace kiv::qebdb {

struct IteratorOptions {
  int64_t PrefetchSize = 100;   // items prepared ahead when prefetching values
  bool PrefetchValues = true;   // read prepared items' values in the background
  bool Reverse = false;         // descending key order
  bool AllVersions = false;     // every version, deleted and expired ones too
  bool InternalAccess = false;  // also keys under the reserved prefix
  bool prefixIsKey = false;     // Prefix is a whole key (key iterators only)
  std::vector<uint8_t> Prefix;  // only keys that begin with it (equal it, with prefixIsKey)
  uint64_t SinceTs = 0;         // above 0: only versions above it

  // Whether a table of a level whose tables may overlap (level 0) can
  // contribute: its versions reach SinceTs, its key range meets the prefix
  // and, for a whole key, its bloom filter does not rule the key out.
  bool pickTable(table::TableInterface& t) const;
  // The tables of a deeper level's key-ordered list that can contribute, as
  // a new list.
  std::vector<table::TablePtr> pickTables(std::span<const table::TablePtr> all) const;

 private:
  // A table bound's user key cut to the prefix's length, compared with it.
  int compareToPrefix(std::span<const uint8_t> key) const;
};

IteratorOptions DefaultIteratorOptions();

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_ITERATOR_OPTIONS_H_
