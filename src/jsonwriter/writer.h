// A JSON writer whose output matches, byte for byte, the documents other
// tools of the platform produce and compare against: compact text from a
// streaming Writer, then Indent for the multi-line form.
//
// Strings are escaped the HTML-safe way: "<", ">" and "&" as \u003c, \u003e
// and \u0026, U+2028 and U+2029 as escapes, and every byte that is not valid
// UTF-8 as \ufffd.
#ifndef KIV_JSONWRITER_WRITER_H_
#define KIV_JSONWRITER_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::jsonwriter {

// Appends `s` as a quoted JSON string.
void AppendString(std::string& out, std::string_view s);
std::string QuoteString(std::string_view s);

// Builds compact JSON (no white space). Misuse, such as a value where an
// object expects a key, is a programming error and stops the process.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view k);
  Writer& String(std::string_view s);
  Writer& Bool(bool b);
  Writer& Null();
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);

  // The finished text; the writer must be back at the top level.
  const std::string& Text() const;

 private:
  enum class Frame : uint8_t { Object, Array };
  void BeforeValue();

  std::string out_;
  std::vector<Frame> stack_;
  bool need_comma_ = false;
  bool after_key_ = false;
  bool done_ = false;
};

// Re-indents compact JSON text (as Writer makes it): one element per line,
// each line after the first starting with `prefix` and then `indent` once
// per nesting level; empty objects and arrays stay "{}" and "[]"; a blank
// follows every colon. No newline is added at the end.
std::string Indent(std::string_view compact, std::string_view prefix, std::string_view indent);

}  // namespace kiv::jsonwriter

#endif  // KIV_JSONWRITER_WRITER_H_
