/*
 * Encode and Decode mirror each other: a cursor starts past the two fixed bytes and moves along
 * the expiry, low seven bits first. The rest is the value, which has no stored length, so Decode's
 * input must end where the record ends.
 */
#include "qebdb/y/value.h"

#include <cstring>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

uint32_t ValueStruct::Encode(std::span<uint8_t> b) const {
  const uint32_t n = EncodedSize();
  AssertTrue(b.size() >= n);
  uint8_t* p = b.data();
  p[0] = Meta;
  p[1] = UserMeta;
  size_t i = 2;
  uint64_t v = ExpiresAt;
  // 300 becomes 0xAC 0x02: 0x2C with the continuation bit, then 2.
  for (; v >= 0x80; v >>= 7) p[i++] = static_cast<uint8_t>(v) | 0x80;
  p[i++] = static_cast<uint8_t>(v);
  if (!Value.empty()) std::memcpy(p + i, Value.data(), Value.size());
  return n;
}

Result<void> ValueStruct::Decode(std::span<const uint8_t> b) {
  if (b.size() < 2) return Fail(Errorf("{}: {} bytes", ErrCorruptValue, b.size()));
  uint64_t expires = 0;
  size_t i = 2;
  for (int shift = 0;; shift += 7, ++i) {
    if (i >= b.size() || i >= 12) return Fail(Errorf("{}: unterminated expiry", ErrCorruptValue));
    const uint8_t c = b[i];
    // The tenth byte holds the top bit of 64 only.
    if (shift == 63 && c > 1) return Fail(Errorf("{}: expiry overflows 64 bits", ErrCorruptValue));
    expires |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (c < 0x80) break;
  }
  // Assigned after the last failure exit, so a refused input changes no field.
  Meta = b[0];
  UserMeta = b[1];
  ExpiresAt = expires;
  Value = b.subspan(i + 1);
  return {};
}

}  // namespace kiv::qebdb::y
