// The error values of the RLP codec. Each is compared by identity.
#ifndef KIV_ETHDATA_RLP_ERRORS_H_
#define KIV_ETHDATA_RLP_ERRORS_H_

#include "errors/error.h"

namespace kiv::ethdata::rlp {

inline constexpr Sentinel EOL{"rlp: end of list"};
inline constexpr Sentinel ErrExpectedString{"rlp: expected String or Byte"};
inline constexpr Sentinel ErrExpectedList{"rlp: expected List"};
inline constexpr Sentinel ErrCanonInt{"rlp: non-canonical integer format"};
inline constexpr Sentinel ErrCanonSize{"rlp: non-canonical size information"};
inline constexpr Sentinel ErrElemTooLarge{"rlp: element is larger than containing list"};
inline constexpr Sentinel ErrValueTooLarge{"rlp: value size exceeds available input length"};
inline constexpr Sentinel ErrMoreThanOneValue{"rlp: input contains more than one value"};
inline constexpr Sentinel ErrNegativeBigInt{"rlp: cannot encode negative big.Int"};
// Lists nested deeper than MaxDepth are refused, which bounds what decoding
// hostile input keeps open at once.
inline constexpr Sentinel ErrTooDeep{"rlp: lists nested too deeply"};

// Errors of misuse and of values out of range, named lower-case as the
// package's own.
inline constexpr Sentinel errNotInList{"rlp: call of ListEnd outside of any list"};
inline constexpr Sentinel errNotAtEOL{"rlp: call of ListEnd not positioned at EOL"};
inline constexpr Sentinel errUintOverflow{"rlp: uint overflow"};
inline constexpr Sentinel errNoPointer{"rlp: interface given to Decode must be a pointer"};
inline constexpr Sentinel errDecodeIntoNil{"rlp: pointer given to Decode must not be nil"};
inline constexpr Sentinel errUint256Large{"rlp: value too large for uint256"};

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_ERRORS_H_
