// Internal keys: the user key followed by the big-endian encoding of
// (2^64 - 1 - version), so that newer versions of one key sort first.
#ifndef KIV_QEBDB_Y_KEYS_H_
#define KIV_QEBDB_Y_KEYS_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kiv::qebdb::y {

// key followed by (2^64 - 1 - ts) big-endian.
std::vector<uint8_t> KeyWithTs(std::span<const uint8_t> key, uint64_t ts);

// The version of an internal key; 0 for a key of 8 bytes or fewer.
inline uint64_t ParseTs(std::span<const uint8_t> key) {
  if (key.size() <= 8) return 0;
  uint64_t be;
  std::memcpy(&be, key.data() + key.size() - 8, 8);
  return UINT64_MAX - __builtin_bswap64(be);
}

// The user key (a view into `key`); empty for a key shorter than 8 bytes.
inline std::span<const uint8_t> ParseKey(std::span<const uint8_t> key) {
  if (key.size() < 8) return {};
  return key.first(key.size() - 8);
}

namespace detail {
// Bytewise, then the shorter first. Keys are mostly short: up to 32 bytes
// they are compared here eight at a time, without a call.
inline int compareBytes(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  const size_t n = an < bn ? an : bn;
  if (n > 32) {
    const int c = std::memcmp(a, b, n);
    if (c != 0) return c < 0 ? -1 : 1;
  } else {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, z;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&z, b + i, 8);
      if (x != z) return __builtin_bswap64(x) < __builtin_bswap64(z) ? -1 : 1;
    }
    for (; i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
  }
  if (an == bn) return 0;
  return an < bn ? -1 : 1;
}
}  // namespace detail

// Same length and same user key; the versions are not compared.
inline bool SameKey(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.size() < 8) return true;
  const size_t n = a.size() - 8;
  return detail::compareBytes(a.data(), n, b.data(), n) == 0;
}

// -1, 0 or +1: user keys bytewise first, then the version suffixes, so the
// higher version comes first. Keys are internal keys (at least 8 bytes); a
// shorter key is compared whole, so the order stays total. sameUserKey
// tells whether the user keys are the same (false for a shorter key).
inline int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, bool& sameUserKey) {
  sameUserKey = false;
  if (a.size() < 8 || b.size() < 8) [[unlikely]]
    return detail::compareBytes(a.data(), a.size(), b.data(), b.size());
  if (int c = detail::compareBytes(a.data(), a.size() - 8, b.data(), b.size() - 8); c != 0) return c;
  sameUserKey = true;
  // The suffixes, big-endian: as numbers.
  uint64_t x, z;
  std::memcpy(&x, a.data() + a.size() - 8, 8);
  std::memcpy(&z, b.data() + b.size() - 8, 8);
  x = __builtin_bswap64(x);
  z = __builtin_bswap64(z);
  return x == z ? 0 : (x < z ? -1 : 1);
}

inline int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  bool sameUserKey;
  return CompareKeys(a, b, sameUserKey);
}

// Searches over sorted keys compare numbers first: eight bytes of each user
// key, taken after a prefix that every key of the run shares.

// Bytes [from, from + 8) of a user key, big-endian, zero past its end. For
// two user keys that agree before `from`, different numbers order the keys
// as CompareKeys does; equal numbers decide nothing.
inline uint64_t KeyBytesAt(std::span<const uint8_t> user, size_t from) {
  if (from >= user.size()) return 0;
  const size_t n = user.size() - from;
  if (n >= 8) {
    uint64_t v;
    std::memcpy(&v, user.data() + from, 8);
    return __builtin_bswap64(v);
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{user[from + i]} << (56 - 8 * i);
  return v;
}

// How a user key stands to a run of keys whose user keys all begin with
// `shared`: -1 below every one, +1 above every one, 0 when it begins with
// `shared` too.
inline int CompareToSharedPrefix(std::span<const uint8_t> user, std::span<const uint8_t> shared) {
  const size_t n = user.size() < shared.size() ? user.size() : shared.size();
  if (n > 0) {
    if (const int c = std::memcmp(user.data(), shared.data(), n); c != 0) return c < 0 ? -1 : 1;
  }
  return user.size() < shared.size() ? -1 : 0;
}

// The length of the prefix two byte strings share.
inline size_t SharedPrefixLen(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_KEYS_H_
