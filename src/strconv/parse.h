// Parsing decimal numbers with errors in the style of the "strconv" texts
// the store's file names and callers report.
#ifndef KIV_STRCONV_PARSE_H_
#define KIV_STRCONV_PARSE_H_

#include <cstdint>
#include <string_view>

#include "errors/error.h"

namespace kiv::strconv {

// Decimal digits only, fitting 32 bits. Errors read
// `strconv.ParseUint: parsing "x": invalid syntax` (or `value out of range`).
Result<uint32_t> ParseUint32(std::string_view s);

}  // namespace kiv::strconv

#endif  // KIV_STRCONV_PARSE_H_
