#include "formatting/int_format.h"

#include <cmath>

namespace kiv::formatting {

int IntFormatWidth(int64_t max) {
  if (max <= 0) return 1;
  // ceil(log10(max + 1)) as ln(max + 1) / ln(10), in double precision.
  return static_cast<int>(std::ceil(std::log(static_cast<double>(max) + 1) * 0.4342944819032518));
}

std::string IntFormat(int64_t max) { return "%0" + std::to_string(IntFormatWidth(max)) + "d"; }

}  // namespace kiv::formatting
