// ID: a 32-byte identifier of transactions, chains, networks, assets and
// UTXOs. Its text form is cb58, except native chain IDs (31 zero bytes and
// one of thirteen letters), which print as 32 "1" characters and the letter.
#ifndef KIV_IDS_ID_H_
#define KIV_IDS_ID_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "ids/fixed_bytes.h"

namespace kiv::ids {

inline constexpr size_t IDLen = 32;
inline constexpr size_t nativeChainLetterPos = 31;

inline constexpr Sentinel errMissingQuotes{"first and last characters should be quotes"};

class ID : public FixedBytes<IDLen> {
 public:
  using FixedBytes::FixedBytes;

  std::string String() const;
  std::string MarshalText() const { return String(); }
  std::string MarshalJSON() const;
  // `null` leaves the value; otherwise a quoted text is required.
  Result<void> UnmarshalJSON(std::string_view text);
  // Bare text; empty text and `null` give Empty.
  Result<void> UnmarshalText(std::string_view text);

  // SHA-256 of the 8-byte big-endian prefixes followed by the ID's bytes.
  ID Prefix(std::span<const uint64_t> prefixes) const;
  ID Prefix(std::initializer_list<uint64_t> prefixes) const {
    return Prefix(std::span<const uint64_t>(prefixes.begin(), prefixes.size()));
  }

  bool IsZero() const { return *this == ID(); }
};

inline constexpr ID Empty{};

// Copies exactly 32 bytes; other lengths fail with ErrInvalidHashLen.
Result<ID> ToID(std::span<const uint8_t> b);

// The native chain ID (if the text names one) or the cb58 ID.
Result<ID> FromString(std::string_view s);
// For built-in tables only: stops the process on a bad text.
ID FromStringOrPanic(std::string_view s);

constexpr ID NativeChainID(char letter) {
  std::array<uint8_t, IDLen> b{};
  b[nativeChainLetterPos] = static_cast<uint8_t>(letter);
  return ID(b);
}

inline constexpr ID AChainID = NativeChainID('A');
inline constexpr ID BChainID = NativeChainID('B');
inline constexpr ID CChainID = NativeChainID('C');
inline constexpr ID DChainID = NativeChainID('D');
inline constexpr ID FChainID = NativeChainID('F');
inline constexpr ID GChainID = NativeChainID('G');
inline constexpr ID IChainID = NativeChainID('I');
inline constexpr ID KChainID = NativeChainID('K');
inline constexpr ID MChainID = NativeChainID('M');
inline constexpr ID PChainID = NativeChainID('P');
inline constexpr ID QChainID = NativeChainID('Q');
inline constexpr ID XChainID = NativeChainID('X');
inline constexpr ID ZChainID = NativeChainID('Z');

// The 33-character native form, or empty text when `id` is not native.
std::string NativeChainString(const ID& id);
// Accepts one of the thirteen letters in either case, or 32 "1" characters
// followed by a capital letter. Returns Empty and false otherwise.
std::pair<ID, bool> NativeChainFromString(std::string_view s);

}  // namespace kiv::ids

template <>
struct std::hash<kiv::ids::ID> {
  size_t operator()(const kiv::ids::ID& id) const { return kiv::ids::HashBytes(id); }
};

#endif  // KIV_IDS_ID_H_
