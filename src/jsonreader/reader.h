// A JSON reader that reads values in place. ParseValue checks the first JSON
// value of a text (whatever follows it is left unread) and returns a view of
// it; the caller then walks members and elements, which are found by
// scanning, and decodes only what it uses. Nothing is built for the rest, so
// reading a large text costs no memory beyond the text itself and what the
// caller keeps.
//
// Strings decode as the usual Go-style readers decode them: escapes are
// resolved, and every byte that is not part of valid UTF-8, and every
// surrogate escape that is not half of a pair, becomes U+FFFD.
#ifndef KIV_JSONREADER_READER_H_
#define KIV_JSONREADER_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::jsonreader {

inline constexpr size_t kMaxDepth = 1000;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A checked JSON value inside a text that it does not own.
class Value {
 public:
  Value() = default;  // null

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // The value exactly as written.
  std::string_view raw() const { return raw_; }
  // "null", "bool", "number", "string", "array" or "object".
  std::string_view TypeName() const;

  // A boolean's value.
  bool Bool() const { return raw_ == "true"; }
  // A string's contents, decoded.
  std::string Str() const;

  // An array's elements in order; the first error of `f` ends the walk.
  Result<void> Elements(const std::function<Result<void>(const Value&)>& f) const;
  // An object's members in order, each with its decoded name.
  Result<void> Members(const std::function<Result<void>(std::string_view name, const Value&)>& f) const;
  // An object's last member named `name`.
  std::optional<Value> Find(std::string_view name) const;
  // In one pass over an object: found[i] is its last member named names[i].
  void FindAll(std::span<const std::string_view> names, std::span<std::optional<Value>> found) const;

 private:
  friend class Scanner;
  Value(Kind kind, std::string_view raw) : kind_(kind), raw_(raw) {}

  Kind kind_ = Kind::Null;
  std::string_view raw_ = "null";
};

// The first JSON value of `text`, nested at most `max_depth` deep. The error
// ("invalid JSON: <why> at offset <n>") names the first fault.
Result<Value> ParseValue(std::string_view text, size_t max_depth = kMaxDepth);

// Exactly one JSON value, white space around it allowed.
Result<Value> ParseDocument(std::string_view text, size_t max_depth = kMaxDepth);

}  // namespace kiv::jsonreader

#endif  // KIV_JSONREADER_READER_H_
