/*
 * Converts Status values to and from their JSON names, with String as the one source of the names
 * and kAll as the list of values that both directions accept.
 */
#include "node/vms/platformvm/status.h"

namespace kiv::node::vms::platformvm {
namespace {

// A new status needs an entry here and a case in String; with the entry alone, UnmarshalJSON would
// accept "Invalid status" as its name.
constexpr Status kAll[] = {Status::Unknown, Status::Committed, Status::Aborted, Status::Processing,
                           Status::Dropped};

bool Known(Status s) {
  for (Status v : kAll) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace

std::string_view String(Status s) {
  switch (s) {
    case Status::Unknown: return "Unknown";
    case Status::Committed: return "Committed";
    case Status::Aborted: return "Aborted";
    case Status::Processing: return "Processing";
    case Status::Dropped: return "Dropped";
  }
  return "Invalid status";
}

Result<std::string> MarshalJSON(Status s, std::string* out) {
  std::string text;
  text.push_back('"');
  text.append(String(s));
  text.push_back('"');
  // Written before the check, so the caller has the text even when the call fails.
  if (out != nullptr) *out = text;
  if (!Known(s)) return Fail(errUnknownStatus);
  return text;
}

Result<void> UnmarshalJSON(Status& s, std::string_view raw) {
  if (raw == "null") return {};
  for (Status v : kAll) {
    std::string_view name = String(v);
    // The size test comes first, so front and back are never called on an empty view.
    if (raw.size() == name.size() + 2 && raw.front() == '"' && raw.back() == '"' &&
        raw.substr(1, name.size()) == name) {
      s = v;
      return {};
    }
  }
  return Fail(errUnknownStatus);
}

Result<void> StatusFromJSON(Status& s, const jsonreader::Value& v) { return UnmarshalJSON(s, v.raw()); }

}  // namespace kiv::node::vms::platformvm
