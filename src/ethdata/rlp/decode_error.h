// Decode errors: what went wrong, the type being decoded, and the path to it
// ("rlp: <msg> for <type>, decoding into (S).Items[1]").
#ifndef KIV_ETHDATA_RLP_DECODE_ERROR_H_
#define KIV_ETHDATA_RLP_DECODE_ERROR_H_

#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::ethdata::rlp {

Error newDecodeError(std::string_view msg, std::string_view typ);
// Whether err is a decode error, and how many path pieces it has.
bool IsDecodeError(const Error& err);
size_t decodeErrorContextSize(const Error& err);
// Adds a path piece ("[3]", ".Field", "(Type)") to a decode error; any other
// error comes back unchanged.
Error addErrorContext(const Error& err, std::string_view piece);
// Turns the stream's format errors into decode errors for typ; others pass.
Error wrapStreamError(const Error& err, std::string_view typ);

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_DECODE_ERROR_H_
