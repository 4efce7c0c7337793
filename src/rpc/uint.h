// Uint32 and Uint64 of the node API records: JSON form a quoted decimal
// number; a bare number is read too, and null leaves the value.
#ifndef KIV_RPC_UINT_H_
#define KIV_RPC_UINT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "jsonreader/reader.h"

namespace kiv::rpc {

inline constexpr Sentinel ErrSyntax{"invalid syntax"};
inline constexpr Sentinel ErrRange{"value out of range"};

// Parses unsigned decimal digits of at most `bits` bits. On failure the
// value is 0 (malformed) or the largest value (too large), as `out` reports.
Result<uint64_t> ParseUint(std::string_view s, int bits, uint64_t* out);

template <class T, int Bits>
struct QuotedUint {
  T value = 0;

  std::string MarshalJSON() const {
    std::string s(1, '"');
    s += std::to_string(value);
    s.push_back('"');
    return s;
  }
  // Raw JSON text. Surrounding quotes are removed without interpreting
  // escapes; the value is set even when parsing fails.
  Result<void> UnmarshalJSON(std::string_view raw) {
    if (raw == "null") return {};
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    uint64_t v = 0;
    auto r = ParseUint(raw, Bits, &v);
    value = static_cast<T>(v);
    if (!r) return Fail(r.error());
    return {};
  }
  // The same rule for a value read in place: its text as the node wrote
  // it, so a number too large is reported with its own digits.
  Result<void> FromJSON(const jsonreader::Value& v) { return UnmarshalJSON(v.raw()); }

  friend bool operator==(const QuotedUint&, const QuotedUint&) = default;
};

using Uint32 = QuotedUint<uint32_t, 32>;
using Uint64 = QuotedUint<uint64_t, 64>;

}  // namespace kiv::rpc

#endif  // KIV_RPC_UINT_H_
