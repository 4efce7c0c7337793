// Status: a transaction's status as the node reports it.
#ifndef KIV_NODE_VMS_PLATFORMVM_STATUS_H_
#define KIV_NODE_VMS_PLATFORMVM_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "jsonreader/reader.h"

namespace kiv::node::vms::platformvm {

inline constexpr Sentinel errUnknownStatus{"unknown status"};

enum class Status : uint32_t {
  Unknown = 0,
  Committed = 4,
  Aborted = 5,
  Processing = 6,
  Dropped = 8,
};

// The name; any other value gives "Invalid status".
std::string_view String(Status s);

// The quoted name. A value outside the table writes "\"Invalid status\""
// and fails with "unknown status".
Result<std::string> MarshalJSON(Status s, std::string* out = nullptr);

// Exactly one of the five quoted names (case-sensitive); null leaves `s`.
Result<void> UnmarshalJSON(Status& s, std::string_view raw);
// The same rule for a value read in place (its text as written).
Result<void> StatusFromJSON(Status& s, const jsonreader::Value& v);

}  // namespace kiv::node::vms::platformvm

#endif  // KIV_NODE_VMS_PLATFORMVM_STATUS_H_
