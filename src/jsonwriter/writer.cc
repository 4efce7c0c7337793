/*
 * Writes compact JSON through a small state machine and can then spread such text over several
 * lines. Each value passes through BeforeValue, which checks that a value may stand there and
 * writes the comma between array elements; inside an object, Key writes the comma instead. The
 * stack holds the open containers, need_comma_ tells whether the innermost one already has an
 * element, and after_key_ marks a key still waiting for its value. Once the stack is empty after a
 * value, done_ is set: only then does Text return the result, and further values panic. Indent is
 * independent of the writer and works on the characters alone.
 */
#include "jsonwriter/writer.h"

#include <fmt/format.h>

#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::jsonwriter {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool plain = b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
      if (plain) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      out.push_back('\\');
      switch (b) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\b': out.push_back('b'); break;
        case '\f': out.push_back('f'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
          out.append("u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    strconv::DecodedRune r = strconv::DecodeRune(s.substr(i));
    // The size tells a bad byte from a real U+FFFD in the input, which is three bytes long and is
    // copied unchanged. Only one byte is skipped, so each bad byte gets its own replacement.
    if (r.rune == strconv::kRuneError && r.size == 1) {
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // Both are legal in JSON but were line terminators in older JavaScript, where they would break
    // a string literal.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out.append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  // When the text ends in an escape, start equals the size and this adds nothing.
  out.append(s.substr(start));
  out.push_back('"');
}

std::string QuoteString(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

// Must run before any output of the value, since it may write the comma that precedes it. In an
// object the key has already written that comma, so only the pending key is used up here.
void Writer::BeforeValue() {
  if (done_) Panic("jsonwriter: value after the top-level value");
  if (!stack_.empty() && stack_.back() == Frame::Object) {
    if (!after_key_) Panic("jsonwriter: object member without a key");
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back(Frame::Object);
  // One flag serves all levels: a new container starts without a comma, and closing it sets the
  // flag again, because the parent then has at least one element.
  need_comma_ = false;
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back(Frame::Array);
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  // A pending key also counts as misuse, since closing here would leave a member without a value.
  if (stack_.empty() || stack_.back() != Frame::Object || after_key_) {
    Panic("jsonwriter: unbalanced object");
  }
  out_.push_back('}');
  stack_.pop_back();
  need_comma_ = true;
  done_ = stack_.empty();
  return *this;
}

Writer& Writer::EndArray() {
  if (stack_.empty() || stack_.back() != Frame::Array) Panic("jsonwriter: unbalanced array");
  out_.push_back(']');
  stack_.pop_back();
  need_comma_ = true;
  done_ = stack_.empty();
  return *this;
}

Writer& Writer::Key(std::string_view k) {
  if (stack_.empty() || stack_.back() != Frame::Object || after_key_) {
    Panic("jsonwriter: key outside an object");
  }
  if (need_comma_) out_.push_back(',');
  AppendString(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

// Forms the whole body of a scalar method, return included. A scalar written with no container
// open finishes the document at once.
#define KIV_JSONWRITER_SCALAR(append_expr) \
  BeforeValue();                           \
  append_expr;                             \
  need_comma_ = true;                      \
  done_ = stack_.empty();                  \
  return *this

Writer& Writer::String(std::string_view s) { KIV_JSONWRITER_SCALAR(AppendString(out_, s)); }
Writer& Writer::Bool(bool b) { KIV_JSONWRITER_SCALAR(out_.append(b ? "true" : "false")); }
Writer& Writer::Null() { KIV_JSONWRITER_SCALAR(out_.append("null")); }
Writer& Writer::Int(int64_t v) { KIV_JSONWRITER_SCALAR(fmt::format_to(std::back_inserter(out_), "{}", v)); }
Writer& Writer::Uint(uint64_t v) { KIV_JSONWRITER_SCALAR(fmt::format_to(std::back_inserter(out_), "{}", v)); }

#undef KIV_JSONWRITER_SCALAR

// The reference points at the writer's own buffer, so it must not outlive the writer.
const std::string& Writer::Text() const {
  if (!done_) Panic("jsonwriter: document not finished");
  return out_;
}

namespace {
void Newline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
  out.push_back('\n');
  out.append(prefix);
  for (int i = 0; i < depth; ++i) out.append(indent);
}
}  // namespace

// Does not check the text. For {"a":[]} the quote after the brace triggers the delayed line break
// at depth 1, the colon gains a blank, "[]" stays closed up, and the last brace returns to depth 0
// on its own line.
std::string Indent(std::string_view compact, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool need_indent = false;  // an opened object or array awaits its first element
  bool in_string = false;
  bool escaped = false;
  for (char c : compact) {
    if (in_string) {
      out.push_back(c);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // The line break after an opening bracket waits until the next character shows that the
    // container is not empty.
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      Newline(out, prefix, indent, depth);
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        Newline(out, prefix, indent, depth);
        break;
      case ':':
        out.push_back(c);
        out.push_back(' ');
        break;
      case '}':
      case ']':
        // Still waiting means that nothing came in between: depth was never raised, so it must not
        // be lowered.
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          Newline(out, prefix, indent, depth);
        }
        out.push_back(c);
        break;
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace kiv::jsonwriter
