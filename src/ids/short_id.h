// ShortID: a 20-byte identifier of addresses, text form cb58.
#ifndef KIV_IDS_SHORT_ID_H_
#define KIV_IDS_SHORT_ID_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/fixed_bytes.h"

namespace kiv::ids {

inline constexpr size_t ShortIDLen = 20;

class ShortID : public FixedBytes<ShortIDLen> {
 public:
  using FixedBytes::FixedBytes;

  std::string String() const;
  std::string PrefixedString(std::string_view prefix) const;
  std::vector<uint8_t> Bytes() const { return {begin(), end()}; }
  std::string MarshalJSON() const;
  std::string MarshalText() const { return String(); }
  // Both parsers require the quoted form; `null` leaves the value. An empty
  // quoted text is a decoding failure, not ShortEmpty.
  Result<void> UnmarshalJSON(std::string_view text);
  Result<void> UnmarshalText(std::string_view text) { return UnmarshalJSON(text); }
};

inline constexpr ShortID ShortEmpty{};

// Copies exactly 20 bytes; other lengths fail with ErrInvalidHashLen.
Result<ShortID> ToShortID(std::span<const uint8_t> b);
Result<ShortID> ShortFromString(std::string_view s);
// `s` must start with `prefix` (case-sensitive): "ID: %s is missing the prefix: %s".
Result<ShortID> ShortFromPrefixedString(std::string_view s, std::string_view prefix);
std::vector<std::string> ShortIDsToStrings(std::span<const ShortID> ids);

}  // namespace kiv::ids

template <>
struct std::hash<kiv::ids::ShortID> {
  size_t operator()(const kiv::ids::ShortID& id) const { return kiv::ids::HashBytes(id); }
};

#endif  // KIV_IDS_SHORT_ID_H_
