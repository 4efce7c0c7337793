// Set: an unordered collection of distinct values, with an absent state (a
// set never created) that reads as empty but must not be added to.
//
// JSON form: an array of the elements in iteration order (sorted only for
// signed 64-bit, double and text elements). A set of single-byte codes with no
// text form of their own is written as one base64 text, as a byte string is.
#ifndef KIV_MATH_SET_SET_H_
#define KIV_MATH_SET_SET_H_

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors/error.h"

namespace kiv::math::set {

inline constexpr size_t kDefaultSetSize = 16;

namespace detail {

[[noreturn]] void PanicAddToAbsent();

std::string Base64Encode(std::span<const uint8_t> b);
Result<std::vector<uint8_t>> Base64Decode(std::string_view s);

template <class T>
inline constexpr bool kIsByteCode =
    sizeof(T) == 1 && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, int8_t> && !std::is_same_v<T, signed char> &&
    (std::is_integral_v<T> || std::is_enum_v<T>);

template <class T>
inline constexpr bool kSortedInJSON =
    std::is_same_v<T, int64_t> || std::is_same_v<T, double> || std::is_same_v<T, std::string>;

template <class T>
concept HasMarshalJSON = requires(const T& v) { v.MarshalJSON(); };
template <class T>
concept HasMarshalText = requires(const T& v) {
  { v.MarshalText() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasUnmarshalJSON = requires(T& v, std::string_view s) { v.UnmarshalJSON(s); };

template <class T>
Result<void> AppendElementJSON(std::string& out, const T& v) {
  if constexpr (HasMarshalJSON<T>) {
    auto m = v.MarshalJSON();
    if constexpr (std::is_convertible_v<decltype(m), std::string_view>) {
      out.append(m);
    } else {
      if (!m) return Fail(m.error());
      out.append(*m);
    }
  } else if constexpr (HasMarshalText<T>) {
    // A text form is written as a JSON string of that text.
    out.append(nlohmann::json(std::string(v.MarshalText()))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    out.append(nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    static_assert(sizeof(T) == 0, "set element has no JSON form");
  }
  return {};
}

// A value's text for error messages; nested values by their kind only, so an
// error about hostile input does not re-encode it.
inline std::string Describe(const nlohmann::json& j) {
  if (j.is_structured()) return j.type_name();
  return std::string(j.type_name()) + " " + j.dump();
}

template <class T>
Result<T> ElementFromJSON(const nlohmann::json& j) {
  if constexpr (HasUnmarshalJSON<T>) {
    // Element types with a JSON form of their own read texts (or null). A
    // nested value is refused here rather than re-encoded, which would recurse
    // once per nesting level of untrusted input.
    if (j.is_structured()) {
      return Fail(Errorf("json: cannot unmarshal {} into a set element", j.type_name()));
    }
    T v{};
    auto r = v.UnmarshalJSON(j.dump());
    if (!r) return Fail(r.error());
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return Fail(Errorf("json: cannot unmarshal {} into bool", j.type_name()));
    return j.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (j.is_number_integer()) {
      int64_t s = j.get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max()) {
          return static_cast<T>(s);
        }
      }
    }
    return Fail(Errorf("json: cannot unmarshal {} into an integer element", Describe(j)));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return Fail(Errorf("json: cannot unmarshal {} into a number", j.type_name()));
    return static_cast<T>(j.get<double>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return Fail(Errorf("json: cannot unmarshal {} into a string", j.type_name()));
    return j.get<std::string>();
  } else {
    static_assert(sizeof(T) == 0, "set element has no JSON form");
  }
}

}  // namespace detail

template <class T, class Hash = std::hash<T>>
class Set {
 public:
  using Map = std::unordered_set<T, Hash>;

  // An absent set: reads as empty; Add stops the process.
  Set() = default;

  // An empty, existing set; a positive capacity is a size hint.
  static Set NewSet(int64_t capacity = 0) {
    Set s;
    s.m_.emplace();
    s.m_->reserve(capacity > 0 ? static_cast<size_t>(capacity) : kDefaultSetSize);
    return s;
  }

  static Set Of(std::initializer_list<T> elts) { return Of(std::span<const T>(elts.begin(), elts.size())); }
  static Set Of(std::span<const T> elts) {
    Set s = NewSet(static_cast<int64_t>(elts.size()));
    for (const T& e : elts) s.m_->insert(e);
    return s;
  }

  bool IsAbsent() const { return !m_.has_value(); }

  void Add(const T& e) {
    if (!m_) detail::PanicAddToAbsent();
    m_->insert(e);
  }
  template <class... Ts>
  void Add(const T& first, const Ts&... rest) {
    Add(first);
    (Add(static_cast<const T&>(rest)), ...);
  }
  void Add(std::span<const T> elts) {
    if (!m_) detail::PanicAddToAbsent();
    for (const T& e : elts) m_->insert(e);
  }

  void Remove(const T& e) {
    if (m_) m_->erase(e);
  }

  bool Contains(const T& e) const { return m_ && m_->contains(e); }

  // Some element (the first the iteration meets), or the zero value and false.
  std::pair<T, bool> Peek() const {
    if (!m_ || m_->empty()) return {T{}, false};
    return {*m_->begin(), true};
  }

  std::vector<T> List() const {
    if (!m_) return {};
    return std::vector<T>(m_->begin(), m_->end());
  }

  Set Union(const Set& other) const {
    Set s = NewSet(static_cast<int64_t>(Len() + other.Len()));
    if (m_) s.m_->insert(m_->begin(), m_->end());
    if (other.m_) s.m_->insert(other.m_->begin(), other.m_->end());
    return s;
  }

  size_t Len() const { return m_ ? m_->size() : 0; }

  void Clear() {
    if (m_) m_->clear();
  }

  // Iteration over the elements; an absent set iterates over nothing.
  auto begin() const { return m_ ? m_->cbegin() : EmptyMap().cbegin(); }
  auto end() const { return m_ ? m_->cend() : EmptyMap().cend(); }

  Result<std::string> MarshalJSON() const {
    std::vector<T> list = List();
    if constexpr (detail::kIsByteCode<T>) {
      std::vector<uint8_t> raw(list.size());
      for (size_t i = 0; i < list.size(); ++i) raw[i] = static_cast<uint8_t>(list[i]);
      return "\"" + detail::Base64Encode(raw) + "\"";
    } else {
      if constexpr (detail::kSortedInJSON<T>) {
        if (list.size() > 1) std::sort(list.begin(), list.end());
      }
      std::string out = "[";
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.push_back(',');
        auto r = detail::AppendElementJSON(out, list[i]);
        if (!r) return Fail(r.error());
      }
      out.push_back(']');
      return out;
    }
  }

  // On any error the set is left as it was. null gives an empty, existing set.
  Result<void> UnmarshalJSON(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return Fail(Errorf("json: invalid JSON text"));
    std::vector<T> list;
    if (j.is_null()) {
      // empty
    } else if constexpr (detail::kIsByteCode<T>) {
      if (j.is_string()) {
        auto raw = detail::Base64Decode(j.get_ref<const std::string&>());
        if (!raw) return Fail(raw.error());
        for (uint8_t b : *raw) list.push_back(static_cast<T>(b));
      } else if (j.is_array()) {
        for (const auto& e : j) {
          if (!e.is_number_unsigned() || e.get<uint64_t>() > 255) {
            return Fail(Errorf("json: cannot unmarshal {} into a byte", detail::Describe(e)));
          }
          list.push_back(static_cast<T>(e.get<uint64_t>()));
        }
      } else {
        return Fail(Errorf("json: cannot unmarshal {} into a byte string", j.type_name()));
      }
    } else {
      if (!j.is_array()) return Fail(Errorf("json: cannot unmarshal {} into a list", j.type_name()));
      list.reserve(j.size());
      for (const auto& e : j) {
        auto v = detail::ElementFromJSON<T>(e);
        if (!v) return Fail(v.error());
        list.push_back(std::move(*v));
      }
    }
    *this = Of(std::span<const T>(list));
    return {};
  }

  friend bool operator==(const Set& a, const Set& b) {
    if (a.Len() != b.Len()) return false;
    for (const T& e : a) {
      if (!b.Contains(e)) return false;
    }
    return true;
  }

 private:
  static const Map& EmptyMap() {
    static const Map empty;
    return empty;
  }

  std::optional<Map> m_;
};

template <class T>
Set<T> NewSet(int64_t capacity = 0) {
  return Set<T>::NewSet(capacity);
}

template <class T>
Set<T> Of(std::initializer_list<T> elts) {
  return Set<T>::Of(elts);
}

}  // namespace kiv::math::set

#endif  // KIV_MATH_SET_SET_H_
