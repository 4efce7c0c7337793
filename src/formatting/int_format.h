#ifndef KIV_FORMATTING_INT_FORMAT_H_
#define KIV_FORMATTING_INT_FORMAT_H_

#include <cstdint>
#include <string>

namespace kiv::formatting {

// A printf-style format ("%03d" for 255) that zero-pads numbers to the width
// of `max`; one digit for max <= 0.
std::string IntFormat(int64_t max);

// The digit count IntFormat uses.
int IntFormatWidth(int64_t max);

}  // namespace kiv::formatting

#endif  // KIV_FORMATTING_INT_FORMAT_H_
