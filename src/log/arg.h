// Arg: a borrowed view of one key/value argument of a log call, and Field,
// a named value. Both refer to the caller's values, which live until the
// call returns, so building them never allocates.
#ifndef KIV_LOG_ARG_H_
#define KIV_LOG_ARG_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.h"
#include "timer/time.h"

namespace kiv::log {

class Event;
struct Field;

// A value that appends its own members to an event.
class LogObjectMarshaler {
 public:
  virtual ~LogObjectMarshaler() = default;
  virtual void MarshalLogObject(Event& e) const = 0;
};

// A value of a type the appenders do not cover: its JSON form comes from the
// JSON writer (InterfaceMarshalFunc).
struct AnyValue {
  const void* p = nullptr;
  Result<std::string> (*marshal)(const void*) = nullptr;
};

struct Arg {
  enum Kind : uint8_t {
    kMissing,  // no value: written as null
    kNullRef,  // a null error or text-form reference: adds no member
    kStr,
    kBytes,
    kBool,
    kInt,
    kInt8,
    kInt16,
    kInt32,
    kInt64,
    kUint,
    kUint8,
    kUint16,
    kUint32,
    kUint64,
    kFloat32,
    kFloat64,
    kTime,
    kDur,
    kField,
    kError,
    kSentinel,  // a named error
    kStringer,
    kObject,
    kInterface,
  };

  Kind kind = kMissing;
  union {
    std::string_view s;
    int64_t i;
    uint64_t u;
    double f;
    bool b;
    timer::Time t;
    const Field* field;
    const kiv::Error* err;
    const kiv::Sentinel* sentinel;
    const LogObjectMarshaler* obj;
    struct {
      const void* p;
      std::string (*fn)(const void*);
    } stringer;
    AnyValue any;
  };

  constexpr Arg() : i(0) {}
};

template <class T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

namespace detail {

template <class T>
inline constexpr bool kIsDuration = false;
template <class R, class P>
inline constexpr bool kIsDuration<std::chrono::duration<R, P>> = true;

template <class T>
Result<std::string> MarshalAny(const void* p) {
  if constexpr (std::is_constructible_v<nlohmann::json, const T&>) {
    try {
      nlohmann::json j = *static_cast<const T*>(p);
      return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      return Fail(Errorf("json: {}", e.what()));
    }
  } else {
    return Fail(Errorf("json: unsupported type"));
  }
}

template <class T>
std::string CallString(const void* p) {
  return static_cast<const T*>(p)->String();
}

}  // namespace detail

template <class T>
Arg MakeArg(const T& v);

// A named value, accepted wherever key/value arguments are. It refers to the
// caller's value, so a temporary text is refused: keep it in a variable that
// outlives the call.
struct Field {
  std::string_view Key;
  Arg Value;

  template <class T>
  Field(std::string_view key, const T& value) : Key(key), Value(MakeArg(value)) {}
  Field(std::string_view key, std::string&& value) = delete;
};

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, Arg>) {
    return v;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = Arg::kMissing;
  } else if constexpr (std::is_same_v<U, Field>) {
    a.kind = Arg::kField;
    a.field = &v;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view> && !std::is_pointer_v<U>) {
    a.kind = Arg::kStr;
    a.s = std::string_view(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    if (v == nullptr) {
      a.kind = Arg::kMissing;
    } else {
      a.kind = Arg::kStr;
      a.s = std::string_view(v);
    }
  } else if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::kBool;
    a.b = v;
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.i = v;
    if constexpr (sizeof(U) == 1) {
      a.kind = Arg::kInt8;
    } else if constexpr (sizeof(U) == 2) {
      a.kind = Arg::kInt16;
    } else if constexpr (std::is_same_v<U, int>) {
      a.kind = Arg::kInt;  // the natural word of the language
    } else if constexpr (sizeof(U) == 4) {
      a.kind = Arg::kInt32;
    } else {
      a.kind = Arg::kInt64;
    }
  } else if constexpr (std::is_integral_v<U>) {
    a.u = v;
    if constexpr (sizeof(U) == 1) {
      a.kind = Arg::kUint8;
    } else if constexpr (sizeof(U) == 2) {
      a.kind = Arg::kUint16;
    } else if constexpr (std::is_same_v<U, unsigned>) {
      a.kind = Arg::kUint;
    } else if constexpr (sizeof(U) == 4) {
      a.kind = Arg::kUint32;
    } else {
      a.kind = Arg::kUint64;
    }
  } else if constexpr (std::is_same_v<U, float>) {
    a.kind = Arg::kFloat32;
    a.f = v;
  } else if constexpr (std::is_same_v<U, double>) {
    a.kind = Arg::kFloat64;
    a.f = v;
  } else if constexpr (std::is_same_v<U, std::vector<uint8_t>> ||
                       std::is_same_v<U, std::span<const uint8_t>> ||
                       std::is_same_v<U, std::span<uint8_t>>) {
    a.kind = Arg::kBytes;
    a.s = std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
  } else if constexpr (std::is_same_v<U, timer::Time>) {
    a.kind = Arg::kTime;
    a.t = v;
  } else if constexpr (std::is_same_v<U, std::chrono::system_clock::time_point>) {
    a.kind = Arg::kTime;
    a.t = timer::Unix(0, std::chrono::duration_cast<std::chrono::nanoseconds>(v.time_since_epoch()).count());
  } else if constexpr (detail::kIsDuration<U>) {
    a.kind = Arg::kDur;
    a.i = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
  } else if constexpr (std::is_same_v<U, kiv::Error>) {
    a.kind = Arg::kError;
    a.err = &v;
  } else if constexpr (std::is_same_v<U, kiv::Sentinel>) {
    a.kind = Arg::kSentinel;
    a.sentinel = &v;
  } else if constexpr (std::is_same_v<U, const kiv::Error*> || std::is_same_v<U, kiv::Error*>) {
    if (v == nullptr) {
      a.kind = Arg::kNullRef;
    } else {
      a.kind = Arg::kError;
      a.err = v;
    }
  } else if constexpr (HasStringMethod<U>) {
    a.kind = Arg::kStringer;
    a.stringer.p = &v;
    a.stringer.fn = &detail::CallString<U>;
  } else if constexpr (std::is_pointer_v<U> && HasStringMethod<std::remove_cv_t<std::remove_pointer_t<U>>>) {
    if (v == nullptr) {
      a.kind = Arg::kNullRef;
    } else {
      a.kind = Arg::kStringer;
      a.stringer.p = v;
      a.stringer.fn = &detail::CallString<std::remove_cv_t<std::remove_pointer_t<U>>>;
    }
  } else if constexpr (std::is_base_of_v<LogObjectMarshaler, U>) {
    a.kind = Arg::kObject;
    a.obj = &v;
  } else if constexpr (std::is_pointer_v<U> &&
                       std::is_base_of_v<LogObjectMarshaler, std::remove_cv_t<std::remove_pointer_t<U>>>) {
    a.kind = Arg::kObject;
    a.obj = v;  // a null object is written as null
  } else {
    a.kind = Arg::kInterface;
    a.any.p = &v;
    a.any.marshal = &detail::MarshalAny<U>;
  }
  return a;
}

}  // namespace kiv::log

#endif  // KIV_LOG_ARG_H_
