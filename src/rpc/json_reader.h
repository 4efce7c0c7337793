// A JSON reader for node replies: reads the first JSON value of a text
// (whatever follows is left unread) into a document, with a nesting limit so
// that no later walk of the value can exhaust the stack. Strings are scanned
// in runs, which keeps long hex texts cheap.
#ifndef KIV_RPC_JSON_READER_H_
#define KIV_RPC_JSON_READER_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/error.h"

namespace kiv::rpc {

inline constexpr size_t kMaxJSONDepth = 1000;

// Numbers read as the usual library does: integers without fraction or
// exponent as unsigned (or signed when negative) 64-bit values when they
// fit, anything else as double. Strings must be valid UTF-8.
Result<nlohmann::json> ReadJSONValue(std::string_view text, size_t max_depth = kMaxJSONDepth);

// The raw text of member `key` of the object that `text` starts with (the
// last one when the name repeats), exactly as written; nothing when the text
// is no valid object or lacks the member.
std::optional<std::string_view> RawTopLevelMember(std::string_view text, std::string_view key,
                                                  size_t max_depth = kMaxJSONDepth);

}  // namespace kiv::rpc

#endif  // KIV_RPC_JSON_READER_H_
