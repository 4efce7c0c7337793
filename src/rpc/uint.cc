#include "rpc/uint.h"

#include <cmath>
#include <limits>

#include "strconv/quote.h"

namespace kiv::rpc {

Result<uint64_t> ParseUint(std::string_view s, int bits, uint64_t* out) {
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

template <class T, int Bits>
Result<void> QuotedUint<T, Bits>::FromJSON(const nlohmann::json& j) {
  if (j.is_null()) return {};
  if (j.is_string()) return UnmarshalJSON(std::string_view("\"" + j.get_ref<const std::string&>() + "\""));
  if (j.is_number_float()) {
    // The reader keeps integers beyond 64 bits only as floating point;
    // such a number is out of range rather than malformed.
    double d = j.get<double>();
    if (std::isfinite(d) && d >= 0 && std::floor(d) == d &&
        d >= std::ldexp(1.0, Bits)) {
      value = std::numeric_limits<T>::max();
      return Fail(Errorf("parsing {}: {}", strconv::Quote(j.dump()), ErrRange));
    }
  }
  return UnmarshalJSON(std::string_view(j.dump()));
}

template struct QuotedUint<uint32_t, 32>;
template struct QuotedUint<uint64_t, 64>;

}  // namespace kiv::rpc
