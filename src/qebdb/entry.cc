/*
 * Builds entries that own copies of their key and value bytes, and sets expiry times.
 */
#include "qebdb/entry.h"

namespace kiv::qebdb {

Entry& Entry::WithTTL(std::chrono::seconds ttl) {
  // Cut to whole seconds before ttl is added, matching the unit of ExpiresAt.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  ExpiresAt = static_cast<uint64_t>((now + ttl).count());
  return *this;
}

Entry NewEntry(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  Entry e;
  e.Key.assign(key.begin(), key.end());
  e.Value.assign(value.begin(), value.end());
  return e;
}

}  // namespace kiv::qebdb
