/*
 * Reads unsigned decimal text digit by digit and keeps two failures apart: malformed text gives 0,
 * too large a number gives the maximum of the width.
 */
#include "rpc/uint.h"

#include <limits>

#include "strconv/quote.h"

namespace kiv::rpc {

Result<uint64_t> ParseUint(std::string_view s, int bits, uint64_t* out) {
  // Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
  const uint64_t max = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  *out = 0;
  if (s.empty()) return Fail(Errorf("parsing {}: {}", strconv::Quote(s), ErrSyntax));
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') {
      *out = 0;
      return Fail(Errorf("parsing {}: {}", strconv::Quote(s), ErrSyntax));
    }
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap. With 32 bits and v = 429496729, digit 5 passes,
    // but 6 lowers the limit to 429496728 and overflows. The loop still runs on, so a later bad
    // character turns the result into a syntax error.
    if (!overflow && (v > (max - d) / 10)) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) {
    *out = max;
    return Fail(Errorf("parsing {}: {}", strconv::Quote(s), ErrRange));
  }
  *out = v;
  return v;
}

}  // namespace kiv::rpc
