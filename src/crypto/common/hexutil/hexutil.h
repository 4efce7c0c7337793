// The second 0x-hex package: the same codecs as ethcommon/hexutil, except
// that the empty text given to a number decoder is ErrEmptyString.
#ifndef KIV_CRYPTO_COMMON_HEXUTIL_HEXUTIL_H_
#define KIV_CRYPTO_COMMON_HEXUTIL_HEXUTIL_H_

#include "ethcommon/hexutil/codec.h"

namespace kiv::crypto::common::hexutil {

// These sentinels are objects of this package, and the shared codec code reaches them through the
// pointers in kPolicy below.
inline constexpr Sentinel ErrSyntax{"invalid hex string"};
inline constexpr Sentinel ErrMissingPrefix{"hex string without 0x prefix"};
inline constexpr Sentinel ErrOddLength{"hex string of odd length"};
inline constexpr Sentinel ErrEmptyNumber{"hex string \"0x\""};
inline constexpr Sentinel ErrLeadingZero{"hex number with leading zero digits"};
inline constexpr Sentinel ErrUint64Range{"hex number > 64 bits"};
// Has the same text as ErrUint64Range, so the message alone does not tell which of the two
// decoders failed.
inline constexpr Sentinel ErrUintRange{"hex number > 64 bits"};
inline constexpr Sentinel ErrBig256Range{"hex number > 256 bits"};
inline constexpr Sentinel ErrEmptyString{"empty hex string"};

using TypeRecord = ethcommon::hexutil::detail::TypeRecord;
// The type names for error reports; the asterisk in bigT is part of the text.
inline constexpr TypeRecord bytesT{"hexutil.Bytes"};
inline constexpr TypeRecord bigT{"*hexutil.Big"};
inline constexpr TypeRecord uintT{"hexutil.Uint"};
inline constexpr TypeRecord uint64T{"hexutil.Uint64"};

// Filled by position: swapping two neighbours of one type, such as ErrUint64Range and
// ErrUintRange, still compiles but reports the wrong error. The pointers are constant expressions
// because their targets have static storage, which lets kPolicy be a template argument. Types
// instantiated with it are distinct from those of another policy.
inline constexpr ethcommon::hexutil::detail::Policy kPolicy{
    &ErrSyntax,      &ErrMissingPrefix, &ErrOddLength,   &ErrEmptyNumber, &ErrLeadingZero,
    &ErrUint64Range, &ErrUintRange,     &ErrBig256Range, &ErrEmptyString, &bytesT,
    &bigT,           &uintT,            &uint64T};

using Bytes = ethcommon::hexutil::detail::BasicBytes<kPolicy>;
using Big = ethcommon::hexutil::detail::BasicBig<kPolicy>;
using Uint64 = ethcommon::hexutil::detail::BasicUint<kPolicy, true>;
using Uint = ethcommon::hexutil::detail::BasicUint<kPolicy, false>;

inline std::string EncodeBig(const mpz_class& v) { return ethcommon::hexutil::detail::EncodeBig(v); }

// The caller supplies the type name and the buffer; kPolicy selects this package's errors.
inline Result<void> UnmarshalFixedText(std::string_view typname, std::string_view input,
                                       std::span<uint8_t> out) {
  return ethcommon::hexutil::detail::UnmarshalFixedText(kPolicy, typname, input, out);
}
inline Result<void> UnmarshalFixedJSON(const TypeRecord& t, std::string_view input,
                                       std::span<uint8_t> out) {
  return ethcommon::hexutil::detail::UnmarshalFixedJSON(kPolicy, t, input, out);
}

}  // namespace kiv::crypto::common::hexutil

#endif  // KIV_CRYPTO_COMMON_HEXUTIL_HEXUTIL_H_
