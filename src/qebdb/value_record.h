// A value record that holds its own bytes: what a point lookup through the
// memtables and levels returns. Deletions, expiry and value pointers are
// left for the caller to interpret.
#ifndef KIV_QEBDB_VALUE_RECORD_H_
#define KIV_QEBDB_VALUE_RECORD_H_

#include <cstdint>
#include <vector>

#include "qebdb/y/value.h"

namespace kiv::qebdb {

struct valueRecord {
  uint8_t Meta = 0;
  uint8_t UserMeta = 0;
  uint64_t ExpiresAt = 0;
  std::vector<uint8_t> Value;
  uint64_t Version = 0;

  // A copy of v's fields and bytes.
  static valueRecord copyOf(const y::ValueStruct& v) {
    return {v.Meta, v.UserMeta, v.ExpiresAt, std::vector<uint8_t>(v.Value.begin(), v.Value.end()), v.Version};
  }
  // A view of this record, valid while it lives unchanged.
  y::ValueStruct view() const { return {Meta, UserMeta, ExpiresAt, Value, Version}; }
  // Nothing was found: the all-zero record. A found entry has a version
  // (or at least an expiry or user meta) even with no value and no meta
  // bits, as an entry written outside a transaction may.
  bool empty() const { return Meta == 0 && UserMeta == 0 && ExpiresAt == 0 && Value.empty() && Version == 0; }

  bool operator==(const valueRecord&) const = default;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_VALUE_RECORD_H_
