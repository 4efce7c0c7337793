// Internal keys: the user key followed by the big-endian encoding of
// (2^64 - 1 - version), so that newer versions of one key sort first.
#ifndef KIV_QEBDB_Y_KEYS_H_
#define KIV_QEBDB_Y_KEYS_H_

#include <cstdint>
#include <span>
#include <vector>

namespace kiv::qebdb::y {

// key followed by (2^64 - 1 - ts) big-endian.
std::vector<uint8_t> KeyWithTs(std::span<const uint8_t> key, uint64_t ts);

// The version of an internal key; 0 for a key of 8 bytes or fewer.
uint64_t ParseTs(std::span<const uint8_t> key);

// The user key (a view into `key`); empty for a key shorter than 8 bytes.
inline std::span<const uint8_t> ParseKey(std::span<const uint8_t> key) {
  if (key.size() < 8) return {};
  return key.first(key.size() - 8);
}

// Same length and same user key; the versions are not compared.
bool SameKey(std::span<const uint8_t> a, std::span<const uint8_t> b);

// -1, 0 or +1: user keys bytewise first, then the version suffixes, so the
// higher version comes first. Keys are internal keys (at least 8 bytes); a
// shorter key is compared whole, so the order stays total.
int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_KEYS_H_
