#include "rpc/json.h"

namespace kiv::rpc {

std::string_view JSONTypeName(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

Error TypeMismatch(const json& j, std::string_view what) {
  return Errorf("json: cannot unmarshal {} into {}", JSONTypeName(j), what);
}

Result<bool> BeginRecord(const json& j, std::string_view record) {
  if (j.is_null()) return false;
  if (!j.is_object()) return Fail(TypeMismatch(j, record));
  return true;
}

}  // namespace kiv::rpc
