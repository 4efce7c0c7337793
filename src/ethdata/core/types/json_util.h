// Reading the members of the package's JSON objects.
#ifndef KIV_ETHDATA_CORE_TYPES_JSON_UTIL_H_
#define KIV_ETHDATA_CORE_TYPES_JSON_UTIL_H_

#include <optional>
#include <string_view>

#include "errors/error.h"
#include "ethcommon/hexutil/codec.h"
#include "jsonreader/reader.h"

namespace kiv::ethdata::core::types {

// One JSON object; null reads as an object without members.
inline Result<jsonreader::Value> parseObject(std::string_view input, std::string_view type) {
  auto v = jsonreader::ParseDocument(input);
  if (!v) return Fail(v.error());
  if (!v->is_object() && !v->is_null()) {
    return Fail(ethcommon::hexutil::detail::TypeMismatch(v->TypeName(), type));
  }
  return v;
}

// A member read by its type's JSON reader; absent or null leaves out empty.
template <class T>
Result<void> readMember(const std::optional<jsonreader::Value>& v, std::optional<T>& out) {
  if (!v || v->is_null()) return {};
  T t;
  if (auto r = t.UnmarshalJSON(v->raw()); !r) return Fail(r.error());
  out = std::move(t);
  return {};
}

// A member that must be a JSON string, read by its type's text reader.
template <class T>
Result<void> readText(const std::optional<jsonreader::Value>& v, std::optional<T>& out,
                      std::string_view type) {
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return Fail(ethcommon::hexutil::detail::TypeMismatch(v->TypeName(), type));
  T t;
  if (auto r = t.UnmarshalText(v->Str()); !r) return Fail(r.error());
  out = std::move(t);
  return {};
}

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_JSON_UTIL_H_
