/*
 * Converts a record header to and from its stored bytes: two plain bytes, then three varints, each
 * starting where the one before it ended. Decode fills a local header and copies it over the
 * target only once all three have parsed, so a failed read changes nothing.
 */
#include "qebdb/log_header.h"

#include <utility>

namespace kiv::qebdb {

namespace {

// Low seven bits go first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
size_t putUvarint(uint8_t* p, uint64_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<uint8_t>(v) | 0x80;
    v >>= 7;
  }
  p[n++] = static_cast<uint8_t>(v);
  return n;
}

}  // namespace

std::pair<uint64_t, int> uvarint(std::span<const uint8_t> b) {
  uint64_t x = 0;
  unsigned s = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 10) return {0, -1};
    const uint8_t c = b[i];
    if (c < 0x80) {
      // The tenth byte is shifted by 63, so only its lowest bit still fits.
      if (i == 9 && c > 1) return {0, -1};
      return {x | (uint64_t{c} << s), static_cast<int>(i + 1)};
    }
    x |= uint64_t{c & 0x7fu} << s;
    s += 7;
  }
  return {0, 0};
}

size_t header::Encode(std::span<uint8_t, maxHeaderSize> out) const {
  out[0] = meta;
  out[1] = userMeta;
  size_t n = 2;
  n += putUvarint(out.data() + n, klen);
  n += putUvarint(out.data() + n, vlen);
  n += putUvarint(out.data() + n, expiresAt);
  return n;
}

Result<size_t> header::Decode(std::span<const uint8_t> b) {
  if (b.size() < 2) return Fail(errShortHeader);
  header h;
  h.meta = b[0];
  h.userMeta = b[1];
  size_t n = 2;
  for (uint64_t* field : {&h.klen, &h.vlen, &h.expiresAt}) {
    const auto [v, len] = uvarint(b.subspan(n));
    if (len == 0) return Fail(errShortHeader);
    if (len < 0) return Fail(errVarintOverflow);
    *field = v;
    n += static_cast<size_t>(len);
  }
  *this = h;
  return n;
}

}  // namespace kiv::qebdb
