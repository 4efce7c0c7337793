// Lenient reading of node replies into records: a member the JSON lacks
// keeps the record's value, null leaves it, a member of the wrong JSON type
// is an error. Records expose `Result<void> FromJSON(const nlohmann::json&)`.
#ifndef KIV_RPC_JSON_H_
#define KIV_RPC_JSON_H_

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors/error.h"
#include "formatting/encoding.h"
#include "ids/id.h"
#include "ids/node_id.h"
#include "ids/short_id.h"

namespace kiv::rpc {

using nlohmann::json;

std::string_view JSONTypeName(const json& j);

// "json: cannot unmarshal <kind> into <what>".
Error TypeMismatch(const json& j, std::string_view what);

template <class T>
concept JSONRecord = requires(T& t, const json& j) {
  { t.FromJSON(j) } -> std::same_as<Result<void>>;
};

template <class T>
concept RawJSONText = requires(T& t, std::string_view s) {
  { t.UnmarshalJSON(s) } -> std::same_as<Result<void>>;
};

// Reads one value (not null; callers handle null).
template <class T>
Result<void> ReadValue(const json& j, T& out);

template <class T>
Result<void> ReadValue(const json& j, std::vector<T>& out) {
  if (!j.is_array()) return Fail(TypeMismatch(j, "list"));
  std::vector<T> items(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (j[i].is_null()) continue;
    if (auto r = ReadValue(j[i], items[i]); !r) return r;
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<void> ReadValue(const json& j, std::map<std::string, T>& out) {
  if (!j.is_object()) return Fail(TypeMismatch(j, "map"));
  for (auto it = j.begin(); it != j.end(); ++it) {
    T& slot = out[it.key()];
    if (it->is_null()) continue;
    if (auto r = ReadValue(*it, slot); !r) return r;
  }
  return {};
}

template <class T>
Result<void> ReadValue(const json& j, T& out) {
  if constexpr (JSONRecord<T>) {
    return out.FromJSON(j);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return Fail(TypeMismatch(j, "string"));
    out = j.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return Fail(TypeMismatch(j, "bool"));
    out = j.get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_unsigned()) {
      auto v = j.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return Fail(TypeMismatch(j, fmt::format("{}-bit integer (too large)", sizeof(T) * 8)));
      }
      out = static_cast<T>(v);
      return {};
    }
    if (j.is_number_integer()) {
      auto v = j.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return Fail(TypeMismatch(j, "unsigned integer"));
      } else {
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
          return Fail(TypeMismatch(j, "integer (out of range)"));
        }
        out = static_cast<T>(v);
        return {};
      }
    }
    return Fail(TypeMismatch(j, "integer"));
  } else if constexpr (std::is_same_v<T, formatting::Encoding>) {
    // The encoding's own reader judges any JSON value ("invalid encoding").
    return formatting::UnmarshalJSON(out, j.dump());
  } else if constexpr (RawJSONText<T>) {
    // Identifiers judge the raw text themselves, so a bare number fails
    // with their missing-quotes (or short node ID) error.
    return out.UnmarshalJSON(j.dump());
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

// Reads member `key` of `obj` when present and not null; errors name the
// member.
template <class T>
Result<void> Member(const json& obj, std::string_view key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  auto r = ReadValue(*it, out);
  if (!r) return Fail(Errorf("{} (member {})", r.error(), key));
  return {};
}

// A record's start: null leaves it, anything but an object is an error.
// Returns false when there is nothing to read.
Result<bool> BeginRecord(const json& j, std::string_view record);

}  // namespace kiv::rpc

// Returns the error of a Result<void>-like expression.
#define KIV_RPC_TRY(expr)        \
  do {                           \
    if (auto r_ = (expr); !r_) { \
      return Fail(r_.error());   \
    }                            \
  } while (0)

// Starts a record's FromJSON: returns on null, fails on a non-object.
#define KIV_RPC_BEGIN_RECORD(j, name)                  \
  do {                                                 \
    auto b_ = ::kiv::rpc::BeginRecord(j, name);        \
    if (!b_) return Fail(b_.error());                  \
    if (!*b_) return {};                               \
  } while (0)

#endif  // KIV_RPC_JSON_H_
