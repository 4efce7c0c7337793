// Hash and Address: the 32-byte and 20-byte values of the Ethereum-compatible
// world, with their 0x-hex text and JSON forms. Address prints with the
// EIP-55 mixed-case checksum; its JSON and MarshalText forms stay lower case.
#ifndef KIV_ETHCOMMON_TYPES_H_
#define KIV_ETHCOMMON_TYPES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "errors/error.h"
#include "ids/fixed_bytes.h"

namespace kiv::ethcommon {

inline constexpr size_t HashLength = 32;
inline constexpr size_t AddressLength = 20;

// Flags of the printing verbs that change the output; width and precision
// are ignored.
struct FormatFlags {
  bool sharp = false;  // "#": a 0x prefix on x and X
};

class Hash : public ids::FixedBytes<HashLength> {
 public:
  using FixedBytes::FixedBytes;

  std::vector<uint8_t> Bytes() const { return {begin(), end()}; }
  // "0x" and 64 lower-case digits.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Exactly 64 digits after 0x/0X; the value is unchanged on any error.
  Result<void> UnmarshalText(std::string_view input);
  Result<void> UnmarshalJSON(std::string_view input);
  // The text for a printing verb: x, X, s, v, q, d; other verbs give
  // "%!c(hash=...)".
  std::string Format(char verb, FormatFlags flags = {}) const;
};

class Address : public ids::FixedBytes<AddressLength> {
 public:
  using FixedBytes::FixedBytes;

  std::vector<uint8_t> Bytes() const { return {begin(), end()}; }
  // The EIP-55 checksummed text.
  std::string String() const;
  // "0x" and 40 lower-case digits, no checksum.
  std::string MarshalText() const;
  // Either case is accepted and a checksum is not verified.
  Result<void> UnmarshalText(std::string_view input);
  Result<void> UnmarshalJSON(std::string_view input);
  std::string Format(char verb, FormatFlags flags = {}) const;
};

// Lenient hex: an optional 0x/0X prefix, an odd length padded with a leading
// "0", decoding stopped at the first bad pair. Never fails.
std::vector<uint8_t> FromHex(std::string_view s);
// FromHex, keeping the last 32 (20) bytes, right-aligned.
Hash HexToHash(std::string_view s);
Address HexToAddress(std::string_view s);

}  // namespace kiv::ethcommon

template <>
struct std::hash<kiv::ethcommon::Hash> {
  size_t operator()(const kiv::ethcommon::Hash& h) const { return kiv::ids::HashBytes(h); }
};
template <>
struct std::hash<kiv::ethcommon::Address> {
  size_t operator()(const kiv::ethcommon::Address& a) const { return kiv::ids::HashBytes(a); }
};

// fmt support: "{}" is the s verb; "{:x}", "{:#x}", "{:X}", "{:q}", "{:d}"
// pick the others.
template <class T>
  requires std::is_same_v<T, kiv::ethcommon::Hash> || std::is_same_v<T, kiv::ethcommon::Address>
struct fmt::formatter<T> {
  char verb = 's';
  kiv::ethcommon::FormatFlags flags;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      flags.sharp = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') verb = *it++;
    return it;
  }
  template <class Ctx>
  auto format(const T& v, Ctx& ctx) const {
    std::string text = v.Format(verb, flags);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

#endif  // KIV_ETHCOMMON_TYPES_H_
