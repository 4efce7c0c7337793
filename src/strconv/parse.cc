/*
 * Turns a whole string of decimal digits into a 32-bit value, or into an error that quotes the
 * input.
 */
#include "strconv/parse.h"

#include <charconv>

#include "strconv/quote.h"

namespace kiv::strconv {

Result<uint32_t> ParseUint32(std::string_view s) {
  uint32_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reads "12a" as 12 and stops at the a, so only the end check rejects it.
  if (s.empty() || ec == std::errc::invalid_argument || (ec == std::errc() && p != s.data() + s.size())) {
    return Fail(Errorf("strconv.ParseUint: parsing {}: invalid syntax", Quote(s)));
  }
  if (ec == std::errc::result_out_of_range) {
    return Fail(Errorf("strconv.ParseUint: parsing {}: value out of range", Quote(s)));
  }
  return v;
}

}  // namespace kiv::strconv
