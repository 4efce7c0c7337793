#include "qebdb/y/keys.h"

#include <algorithm>
#include <cstring>

#include "qebdb/y/bytes.h"

namespace kiv::qebdb::y {

namespace {

int Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::vector<uint8_t> KeyWithTs(std::span<const uint8_t> key, uint64_t ts) {
  std::vector<uint8_t> out(key.size() + 8);
  if (!key.empty()) std::memcpy(out.data(), key.data(), key.size());
  PutU64BE(out.data() + key.size(), UINT64_MAX - ts);
  return out;
}

uint64_t ParseTs(std::span<const uint8_t> key) {
  if (key.size() <= 8) return 0;
  return UINT64_MAX - BytesToU64(key.last(8));
}

bool SameKey(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  auto ua = ParseKey(a), ub = ParseKey(b);
  return ua.empty() || std::memcmp(ua.data(), ub.data(), ua.size()) == 0;
}

int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() < 8 || b.size() < 8) [[unlikely]]
    return Compare(a, b);
  if (int c = Compare(a.first(a.size() - 8), b.first(b.size() - 8)); c != 0) return c;
  return Compare(a.last(8), b.last(8));
}

}  // namespace kiv::qebdb::y
