// Lenient reading of node replies into records, in place: a member the JSON
// lacks keeps the record's value, null leaves it, a member of the wrong JSON
// type is an error, and members the record does not name are skipped unread.
// Records expose `Result<void> FromJSON(const rpc::Value&)`.
#ifndef KIV_RPC_JSON_H_
#define KIV_RPC_JSON_H_

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors/error.h"
#include "formatting/encoding.h"
#include "jsonreader/reader.h"

namespace kiv::rpc {

using jsonreader::Value;

// "json: cannot unmarshal <kind> into <what>"; a number is named with its
// text as the node wrote it ("json: cannot unmarshal number 4294967296 into
// unsigned 32-bit integer").
Error TypeMismatch(const Value& v, std::string_view what);

template <class T>
concept JSONRecord = requires(T& t, const Value& v) {
  { t.FromJSON(v) } -> std::same_as<Result<void>>;
};

template <class T>
concept RawJSONText = requires(T& t, std::string_view s) {
  { t.UnmarshalJSON(s) } -> std::same_as<Result<void>>;
};

// An integer from a number's digits. Fractions, exponents, a sign on an
// unsigned type and values beyond the type are errors that name the number.
template <class T>
Result<void> ReadInteger(const Value& v, T& out) {
  constexpr bool is_unsigned = std::is_unsigned_v<T>;
  const std::string what = fmt::format("{}{}-bit integer", is_unsigned ? "unsigned " : "", sizeof(T) * 8);
  if (!v.is_number()) return Fail(TypeMismatch(v, what));
  const std::string_view digits = v.raw();
  if (digits.find_first_of(".eE") != std::string_view::npos) return Fail(TypeMismatch(v, what));
  std::conditional_t<is_unsigned, uint64_t, int64_t> wide = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), wide);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::in_range<T>(wide)) {
    return Fail(TypeMismatch(v, what));
  }
  out = static_cast<T>(wide);
  return {};
}

// Reads one value (not null; callers handle null).
template <class T>
Result<void> ReadValue(const Value& v, T& out);

template <class T>
Result<void> ReadValue(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return Fail(TypeMismatch(v, "list"));
  std::vector<T> items;
  auto r = v.Elements([&](const Value& e) -> Result<void> {
    items.emplace_back();
    if (e.is_null()) return {};
    return ReadValue(e, items.back());
  });
  if (!r) return r;
  out = std::move(items);
  return {};
}

template <class T>
Result<void> ReadValue(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return Fail(TypeMismatch(v, "map"));
  return v.Members([&](std::string_view name, const Value& e) -> Result<void> {
    T& slot = out[std::string(name)];
    if (e.is_null()) return {};
    return ReadValue(e, slot);
  });
}

template <class T>
Result<void> ReadValue(const Value& v, T& out) {
  if constexpr (JSONRecord<T>) {
    return out.FromJSON(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Fail(TypeMismatch(v, "string"));
    out = v.Str();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return Fail(TypeMismatch(v, "bool"));
    out = v.Bool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return ReadInteger(v, out);
  } else if constexpr (std::is_same_v<T, formatting::Encoding>) {
    // The encoding's own reader judges any JSON value ("invalid encoding").
    return formatting::UnmarshalJSON(out, v.raw());
  } else if constexpr (RawJSONText<T>) {
    // Identifiers judge the text as written themselves, so a bare number
    // fails with their missing-quotes (or short node ID) error.
    return out.UnmarshalJSON(v.raw());
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

// A member read with ReadValue into `out`; its error names the member.
template <class T>
struct FieldRef {
  std::string_view name;
  T* out;
};
template <class T>
FieldRef<T> Field(std::string_view name, T& out) {
  return {name, &out};
}

// A member read by `read` (a callable taking the Value), whose error is
// returned as it is.
template <class F>
struct CustomField {
  std::string_view name;
  F read;
};
template <class F>
CustomField<F> Custom(std::string_view name, F read) {
  return {name, std::move(read)};
}

namespace detail {

template <class T>
Result<void> ReadField(const std::optional<Value>& v, const FieldRef<T>& f) {
  if (!v || v->is_null()) return {};
  auto r = ReadValue(*v, *f.out);
  if (!r) return Fail(Errorf("{} (member {})", r.error(), f.name));
  return {};
}

template <class F>
Result<void> ReadField(const std::optional<Value>& v, const CustomField<F>& f) {
  if (!v || v->is_null()) return {};
  return f.read(*v);
}

}  // namespace detail

// Reads the named members of the object `obj`, found in one pass over it:
// an absent or null member keeps its field, a repeated name counts once
// (the last), and the fields are read in the order given.
template <class... F>
Result<void> ReadMembers(const Value& obj, const F&... fields) {
  const std::array<std::string_view, sizeof...(F)> names{fields.name...};
  std::array<std::optional<Value>, sizeof...(F)> found;
  obj.FindAll(names, found);
  Result<void> r;
  size_t i = 0;
  auto one = [&](const auto& f) {
    if (r) r = detail::ReadField(found[i], f);
    ++i;
  };
  (one(fields), ...);
  return r;
}

// A record's start: null leaves it, anything but an object is an error.
// Returns false when there is nothing to read.
Result<bool> BeginRecord(const Value& v, std::string_view record);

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
