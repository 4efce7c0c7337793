/*
 * Builds internal keys in a fresh buffer, user key first.
 */
#include "qebdb/y/keys.h"

#include <algorithm>
#include <cstring>

#include "qebdb/y/bytes.h"

namespace kiv::qebdb::y {

std::vector<uint8_t> KeyWithTs(std::span<const uint8_t> key, uint64_t ts) {
  std::vector<uint8_t> out(key.size() + 8);
  // An empty span may hold a null pointer, which memcpy must not get.
  if (!key.empty()) std::memcpy(out.data(), key.data(), key.size());
  PutU64BE(out.data() + key.size(), UINT64_MAX - ts);
  return out;
}

}  // namespace kiv::qebdb::y
