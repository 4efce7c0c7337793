/*
 * Checks JSON text in one pass and then reads values out of it by scanning again on demand.
 * Scanner does the strict checking and is what creates non-default Values, each a kind plus a view
 * of the source text. Walking a Value uses the Skip helpers, which do no checking of their own and
 * rely on the Scanner having accepted the text. Strings are decoded only when a caller asks for
 * one or a member name needs it. The source text must outlive the Values, because they point into
 * it.
 */
#include "jsonreader/reader.h"

#include <string>
#include <vector>

#include "strconv/quote.h"

namespace kiv::jsonreader {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The first character alone decides the kind. That is enough only for checked text, where whatever
// falls to the default must be a number.
Kind KindOf(char c) {
  switch (c) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

// One past the closing quote of the string that starts at s[i].
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    // Steps over the escaped character too, so that the quote in \" does not end the string.
    if (s[i] == '\\') ++i;
  }
  return s.size();
}

// One past the end of the checked value that starts at s[i]. Containers are
// matched by counting brackets outside strings, which a checked text allows.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  switch (s[i]) {
    case '"': return SkipString(s, i);
    case '{':
    case '[': {
      size_t depth = 0;
      while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
          i = SkipString(s, i);
          // SkipString has already moved i past the string, so brackets inside it are never
          // counted.
          continue;
        }
        ++i;
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return i;
        }
      }
      return s.size();
    }
    default:
      while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsSpace(s[i])) ++i;
      return i;
  }
}

// Length of the valid UTF-8 sequence at s[i] (a byte of 0x80 or more), or 0.
size_t UTF8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The caller must make sure that four hex digits stand at i: HexDigit's -1 is not checked here.
uint32_t Hex4At(std::string_view s, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<uint32_t>(HexDigit(s[i + k]));
  return v;
}

// The contents of a checked string literal (quotes excluded), decoded.
void DecodeString(std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    // Plain ASCII is gathered into a run and appended at once; only escapes and bytes from 0x80 up
    // need separate handling.
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= s.size()) return;
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      size_t n = UTF8Len(s, i);
      if (n == 0) {
        strconv::AppendRune(out, kReplacement);
        // Moves on by a single byte, so each invalid byte gives its own U+FFFD and the next one is
        // examined afresh.
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    if (s.size() - i < 2) return;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (s.size() - i < 4) return;
        char32_t r = Hex4At(s, i);
        i += 4;
        if (r >= 0xD800 && r <= 0xDBFF && s.size() - i >= 6 && s[i] == '\\' && s[i + 1] == 'u') {
          char32_t lo = Hex4At(s, i + 2);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        // Still a surrogate here means no pair was found. A following escape that did not fit has
        // not been consumed and is decoded by itself on the next round.
        if (r >= 0xD800 && r <= 0xDFFF) r = kReplacement;
        strconv::AppendRune(out, r);
        break;
      }
      default: out.push_back(e); break;  // '"', '\\' and '/'
    }
  }
}

// A member name as the walk compares it: the literal's contents when they
// need no decoding, else the decoded text in `scratch`.
std::string_view MemberName(std::string_view literal, std::string& scratch) {
  // Drops the two quotes, which a checked literal is sure to have.
  std::string_view inner = literal.substr(1, literal.size() - 2);
  for (char c : inner) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
      scratch.clear();
      DecodeString(inner, scratch);
      // This view points into `scratch`, so it holds only until the next name is decoded there.
      return scratch;
    }
  }
  return inner;
}

}  // namespace

// Checks a text and hands out views of its values.
class Scanner {
 public:
  Scanner(std::string_view s, size_t max_depth) : s_(s), max_depth_(max_depth) {}

  Result<Value> First() {
    pos_ = SkipSpace(s_, 0);
    const size_t start = pos_;
    // A failed check leaves pos_ where the scan stopped, and that becomes the reported offset.
    if (!Check()) return Fail(Errorf("invalid JSON: {} at offset {}", why_, pos_));
    return Value(KindOf(s_[start]), s_.substr(start, pos_ - start));
  }

  size_t pos() const { return pos_; }

  static Value At(std::string_view s, size_t i, size_t end) { return Value(KindOf(s[i]), s.substr(i, end - i)); }

 private:
  // Returns false so that a check can record its reason and fail in one statement. why_ keeps only
  // the pointer, so pass string literals.
  bool Error(const char* why) {
    why_ = why;
    return false;
  }

  bool End() const { return pos_ >= s_.size(); }
  bool Peek(char c) const { return !End() && s_[pos_] == c; }

  // One value from pos_, containers tracked on a stack rather than by
  // recursion, so that the nesting limit alone bounds the work per level.
  bool Check() {
    std::vector<char> open;
    for (;;) {
      pos_ = SkipSpace(s_, pos_);
      if (End()) return Error("unexpected end of input");
      const char c = s_[pos_];
      if (c == '{' || c == '[') {
        // Tested before the push: a limit of 1 accepts [] but not [[]], and a limit of 0 accepts
        // scalars only.
        if (open.size() >= max_depth_) return Error("nested too deeply");
        open.push_back(c);
        ++pos_;
        pos_ = SkipSpace(s_, pos_);
        // An empty container is complete at once and is handled below like any finished value.
        // Otherwise the outer loop goes on to read its first element.
        if (Peek(c == '{' ? '}' : ']')) {
          ++pos_;
          open.pop_back();
        } else {
          if (c == '{' && !Name()) return false;
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: close containers, or go on to the next element.
      for (;;) {
        // The outermost value is finished. Whatever follows it is not looked at, which lets
        // ParseValue accept trailing text.
        if (open.empty()) return true;
        pos_ = SkipSpace(s_, pos_);
        if (End()) return Error("unexpected end of input");
        const char d = s_[pos_];
        const bool object = open.back() == '{';
        if (d == (object ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (d != ',') return Error(object ? "expected ',' or '}'" : "expected ',' or ']'");
        ++pos_;
        if (object) {
          pos_ = SkipSpace(s_, pos_);
          if (!Name()) return false;
        }
        // After a comma the outer loop must find a value, so a trailing comma as in [1,] fails
        // there.
        break;
      }
    }
  }

  // A member name and its colon.
  bool Name() {
    if (!Peek('"')) return Error("expected member name");
    if (!String()) return false;
    pos_ = SkipSpace(s_, pos_);
    if (!Peek(':')) return Error("expected ':'");
    ++pos_;
    return true;
  }

  bool Scalar() {
    switch (s_[pos_]) {
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Error("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool String() {
    ++pos_;  // opening quote
    for (;;) {
      while (!End()) {
        auto c = static_cast<unsigned char>(s_[pos_]);
        // Bytes from 0x80 up pass unchecked; invalid UTF-8 is no error here and is replaced when
        // the string is decoded.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (End()) return Error("unterminated string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return Error("control character in string");
      ++pos_;
      if (End()) return Error("unterminated string");
      const char e = s_[pos_++];
      if (e == 'u') {
        if (s_.size() - pos_ < 4) return Error("truncated \\u escape");
        for (size_t k = 0; k < 4; ++k) {
          if (HexDigit(s_[pos_ + k]) < 0) return Error("invalid \\u escape");
        }
        pos_ += 4;
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                 e != 't') {
        return Error("invalid escape");
      }
    }
  }

  bool Digits() {
    if (End() || !IsDigit(s_[pos_])) return false;
    while (!End() && IsDigit(s_[pos_])) ++pos_;
    return true;
  }

  bool Number() {
    if (Peek('-')) ++pos_;
    // A leading zero ends the integer part. In "01" the value is just "0", and the leftover 1 is
    // refused by the enclosing container or by ParseDocument, at offset 1.
    if (Peek('0')) {
      ++pos_;
    } else if (!Digits()) {
      return Error("invalid value");
    }
    if (Peek('.')) {
      ++pos_;
      if (!Digits()) return Error("invalid number");
    }
    if (Peek('e') || Peek('E')) {
      ++pos_;
      if (Peek('+') || Peek('-')) ++pos_;
      if (!Digits()) return Error("invalid number");
    }
    return true;
  }

  std::string_view s_;
  size_t max_depth_;
  // Next unread byte. It only moves forward, and after success it is one past the value.
  size_t pos_ = 0;
  const char* why_ = "";
};

std::string_view Value::TypeName() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

std::string Value::Str() const {
  std::string out;
  if (kind_ == Kind::String) DecodeString(raw_.substr(1, raw_.size() - 2), out);
  return out;
}

Result<void> Value::Elements(const std::function<Result<void>(const Value&)>& f) const {
  if (kind_ != Kind::Array) return {};
  const std::string_view s = raw_;
  size_t i = SkipSpace(s, 1);
  while (i < s.size() && s[i] != ']') {
    const size_t end = SkipValue(s, i);
    // An error from f is returned as it is, and later elements are not visited.
    if (auto r = f(Scanner::At(s, i, end)); !r) return r;
    i = SkipSpace(s, end);
    if (i < s.size() && s[i] == ',') i = SkipSpace(s, i + 1);
  }
  return {};
}

Result<void> Value::Members(
    const std::function<Result<void>(std::string_view name, const Value&)>& f) const {
  if (kind_ != Kind::Object) return {};
  const std::string_view s = raw_;
  std::string scratch;
  size_t i = SkipSpace(s, 1);
  while (i < s.size() && s[i] == '"') {
    const size_t name_end = SkipString(s, i);
    // The name may lie in `scratch`, which the next member can overwrite, so a callback that keeps
    // it must copy it.
    std::string_view name = MemberName(s.substr(i, name_end - i), scratch);
    i = SkipSpace(s, name_end);
    i = SkipSpace(s, i + 1);  // ':'
    const size_t end = SkipValue(s, i);
    if (auto r = f(name, Scanner::At(s, i, end)); !r) return r;
    i = SkipSpace(s, end);
    if (i < s.size() && s[i] == ',') i = SkipSpace(s, i + 1);
  }
  return {};
}

std::optional<Value> Value::Find(std::string_view name) const {
  std::optional<Value> found;
  FindAll(std::span<const std::string_view>(&name, 1), std::span<std::optional<Value>>(&found, 1));
  return found;
}

void Value::FindAll(std::span<const std::string_view> names, std::span<std::optional<Value>> found) const {
  (void)Members([&](std::string_view name, const Value& v) -> Result<void> {
    for (size_t k = 0; k < names.size() && k < found.size(); ++k) {
      // Assigning on every match makes the last duplicate win. An entry whose name never occurs
      // keeps what the caller put there, as all do if this is not an object.
      if (names[k] == name) found[k] = v;
    }
    return {};
  });
}

Result<Value> ParseValue(std::string_view text, size_t max_depth) {
  return Scanner(text, max_depth).First();
}

Result<Value> ParseDocument(std::string_view text, size_t max_depth) {
  Scanner sc(text, max_depth);
  auto v = sc.First();
  if (!v) return v;
  // Only white space may follow the value; for "1 2" the error names offset 2.
  const size_t end = SkipSpace(text, sc.pos());
  if (end != text.size()) return Fail(Errorf("invalid JSON: unexpected data after the value at offset {}", end));
  return v;
}

}  // namespace kiv::jsonreader
