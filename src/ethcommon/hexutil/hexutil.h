// 0x-hex text and JSON forms of byte strings, big integers of at most 256
// bits and 64-bit unsigned integers. The empty text reads as zero here.
#ifndef KIV_ETHCOMMON_HEXUTIL_HEXUTIL_H_
#define KIV_ETHCOMMON_HEXUTIL_HEXUTIL_H_

#include "ethcommon/hexutil/codec.h"

namespace kiv::ethcommon::hexutil {

inline constexpr Sentinel ErrSyntax{"invalid hex string"};
inline constexpr Sentinel ErrMissingPrefix{"hex string without 0x prefix"};
inline constexpr Sentinel ErrOddLength{"hex string of odd length"};
inline constexpr Sentinel ErrEmptyNumber{"hex string \"0x\""};
inline constexpr Sentinel ErrLeadingZero{"hex number with leading zero digits"};
inline constexpr Sentinel ErrUint64Range{"hex number > 64 bits"};
inline constexpr Sentinel ErrUintRange{"hex number > 64 bits"};  // distinct value, same text
inline constexpr Sentinel ErrBig256Range{"hex number > 256 bits"};

using TypeRecord = detail::TypeRecord;
inline constexpr TypeRecord bytesT{"hexutil.Bytes"};
inline constexpr TypeRecord bigT{"*hexutil.Big"};
inline constexpr TypeRecord uintT{"hexutil.Uint"};
inline constexpr TypeRecord uint64T{"hexutil.Uint64"};
inline constexpr TypeRecord u256T{"*uint256.Int"};

inline constexpr detail::Policy kPolicy{
    &ErrSyntax,      &ErrMissingPrefix, &ErrOddLength, &ErrEmptyNumber, &ErrLeadingZero,
    &ErrUint64Range, &ErrUintRange,     &ErrBig256Range, nullptr,       &bytesT,
    &bigT,           &uintT,            &uint64T};

using Bytes = detail::BasicBytes<kPolicy>;
using Big = detail::BasicBig<kPolicy>;
using Uint64 = detail::BasicUint<kPolicy, true>;
using Uint = detail::BasicUint<kPolicy, false>;

inline std::string EncodeBig(const mpz_class& v) { return detail::EncodeBig(v); }

// Decodes exactly out.size() bytes; the array is unchanged on any error.
inline Result<void> UnmarshalFixedText(std::string_view typname, std::string_view input,
                                       std::span<uint8_t> out) {
  return detail::UnmarshalFixedText(kPolicy, typname, input, out);
}
inline Result<void> UnmarshalFixedJSON(const TypeRecord& t, std::string_view input,
                                       std::span<uint8_t> out) {
  return detail::UnmarshalFixedJSON(kPolicy, t, input, out);
}

// Hex digits per word of the big-integer library (16 for 64-bit words).
int BigWordNibbles();

void Init();

}  // namespace kiv::ethcommon::hexutil

#endif  // KIV_ETHCOMMON_HEXUTIL_HEXUTIL_H_
