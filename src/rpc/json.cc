/*
 * Builds the error text for a JSON value of the wrong type and, for records, separates null
 * (nothing to read) from a non-object (failure).
 */
#include "rpc/json.h"

namespace kiv::rpc {

Error TypeMismatch(const Value& v, std::string_view what) {
  if (v.is_number()) return Errorf("json: cannot unmarshal number {} into {}", v.raw(), what);
  return Errorf("json: cannot unmarshal {} into {}", v.TypeName(), what);
}

Result<bool> BeginRecord(const Value& v, std::string_view record) {
  if (v.is_null()) return false;
  if (!v.is_object()) return Fail(TypeMismatch(v, record));
  return true;
}

}  // namespace kiv::rpc
