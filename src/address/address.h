// Chain addresses: a chain alias, "-", and the bech32 text of an address
// under a network's human-readable prefix (HRP).
#ifndef KIV_ADDRESS_ADDRESS_H_
#define KIV_ADDRESS_ADDRESS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/short_id.h"

namespace kiv::address {

inline constexpr Sentinel ErrNoSeparator{"no separator found in address"};
inline constexpr Sentinel errBits5To8{"unable to convert address from 5-bit to 8-bit formatting"};
inline constexpr Sentinel errBits8To5{"unable to convert address from 8-bit to 5-bit formatting"};

// bech32 (not bech32m) text of `payload`; the HRP is lower-cased, not checked.
Result<std::string> FormatBech32(std::string_view hrp, std::span<const uint8_t> payload);
Result<std::string> Format(std::string_view chain_alias, std::string_view hrp,
                           std::span<const uint8_t> addr);

struct Bech32Parts {
  std::string hrp;
  std::vector<uint8_t> bytes;
};
// Accepts bech32 and bech32m checksums. A left-over partial 5-bit group
// becomes one more byte.
Result<Bech32Parts> ParseBech32(std::string_view s);

struct Parsed {
  std::string chain_alias;
  std::string hrp;
  std::vector<uint8_t> bytes;
};
// Splits at the first "-". The alias is set even when bech32 decoding fails;
// `alias_out` receives it in that case.
Result<Parsed> Parse(std::string_view s, std::string* alias_out = nullptr);

// Parse, then exactly 20 bytes. The alias and HRP are not checked.
Result<ids::ShortID> ParseToID(std::string_view s);

}  // namespace kiv::address

#endif  // KIV_ADDRESS_ADDRESS_H_
