/*
 * Parses JSON text by recursive descent with a single cursor that moves forward over a borrowed
 * view. One entry point builds a document from the first value; the other walks a top-level object
 * and returns a slice of the input for one member. Both use the same value parser, so they agree
 * on what counts as valid. Failures travel up as false, with the reason kept beside the cursor,
 * and the document entry point turns the two into a message with a byte offset.
 */
#include "rpc/json_reader.h"

#include <charconv>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>

#include "strconv/quote.h"

namespace kiv::rpc {
namespace {

using nlohmann::json;

// Serves one parse: the cursor is not rewound, so a second run would start where the first one
// stopped. Parsing methods return false on failure, and their callers return at once, which leaves
// the cursor near the offending byte.
class Reader {
 public:
  // The text is not copied and must outlive the reader.
  Reader(std::string_view s, size_t max_depth) : s_(s), max_depth_(max_depth) {}

  Result<json> Run() {
    json out;
    // A false result has always passed through Error, so why_ is set here. For "[1,]" the cursor
    // stops on the bracket and the message is "invalid JSON: invalid value at offset 3".
    if (!Value(out, 0)) return Fail(Errorf("invalid JSON: {} at offset {}", why_, pos_));
    return out;
  }

  // The bytes of the last member `key` of the top-level object, as written.
  std::optional<std::string_view> RawMember(std::string_view key) {
    Space();
    if (pos_ >= s_.size() || s_[pos_] != '{') return std::nullopt;
    ++pos_;
    // A match does not end the walk: a later member may repeat the name, and a syntax error
    // further on must still discard the result. For {"a": 1, "a": [2] } and key "a", the slice is
    // first "1" and finally "[2]".
    std::optional<std::string_view> found;
    Space();
    if (pos_ < s_.size() && s_[pos_] == '}') return found;
    for (;;) {
      Space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
      std::string name;
      if (!String(name)) return std::nullopt;
      Space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return std::nullopt;
      ++pos_;
      Space();
      // Whitespace is skipped before the start is taken, and Value stops right after the value, so
      // the slice has no blanks around it.
      size_t start = pos_;
      json v;
      // The parsed value is dropped; the call validates the member and finds its end. Depth 1
      // counts the enclosing object, as Object does, so containers inside meet the same limit as
      // in a full read.
      if (!Value(v, 1)) return std::nullopt;
      if (name == key) found = s_.substr(start, pos_ - start);
      Space();
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') return found;
      return std::nullopt;
    }
  }

 private:
  // Records the reason and returns false, so that a caller can fail in one statement. The first
  // reason is the one kept.
  bool Error(const char* why) {
    if (why_ == nullptr) why_ = why;
    return false;
  }

  void Space() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // substr clips at the end of the text, so a cut-off "tru" compares unequal instead of reading
  // past the end. The byte after the word is not checked: in "[truex]" the array then refuses the
  // x.
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Error("invalid literal");
    pos_ += word.size();
    return true;
  }

  // `depth` is the number of containers around this value, and only arrays and objects add to it.
  // With a limit of 2, [[1]] is read and [[[1]]] is refused when the third array arrives with
  // depth 3.
  bool Value(json& out, size_t depth) {
    Space();
    if (pos_ >= s_.size()) return Error("unexpected end of input");
    switch (s_[pos_]) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"': {
        std::string str;
        if (!String(str)) return false;
        out = std::move(str);
        return true;
      }
      // The value is stored before the word is verified, which is harmless because callers discard
      // `out` on failure.
      case 't': out = true; return Literal("true");
      case 'f': out = false; return Literal("false");
      case 'n': out = nullptr; return Literal("null");
      default: return Number(out);
    }
  }

  bool Object(json& out, size_t depth) {
    // Checked before any member is read, so the limit also bounds the recursion of this parser
    // itself.
    if (depth > max_depth_) return Error("nested too deeply");
    ++pos_;  // '{'
    out = json::object();
    Space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      Space();
      // After a comma the loop comes back here without testing for '}', which is why a trailing
      // comma is refused.
      if (pos_ >= s_.size() || s_[pos_] != '"') return Error("expected member name");
      std::string key;
      if (!String(key)) return false;
      Space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Error("expected ':'");
      ++pos_;
      json v;
      if (!Value(v, depth)) return false;
      out[std::move(key)] = std::move(v);  // a repeated name keeps the last value
      Space();
      if (pos_ >= s_.size()) return Error("unexpected end of input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Error("expected ',' or '}'");
    }
  }

  bool Array(json& out, size_t depth) {
    if (depth > max_depth_) return Error("nested too deeply");
    ++pos_;  // '['
    out = json::array();
    Space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      json v;
      // A trailing comma fails inside Value, since ']' cannot start a value.
      if (!Value(v, depth)) return false;
      out.push_back(std::move(v));
      Space();
      if (pos_ >= s_.size()) return Error("unexpected end of input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Error("expected ',' or ']'");
    }
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits, so "00e9" gives 14 * 16 + 9 = 233. The cursor moves only when all four
  // are valid; an error offset therefore points at the first of them.
  bool Hex4(uint32_t& out) {
    if (s_.size() - pos_ < 4) return Error("truncated \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(s_[pos_ + static_cast<size_t>(i)]);
      if (d < 0) return Error("invalid \\u escape");
      out = out * 16 + static_cast<uint32_t>(d);
    }
    pos_ += 4;
    return true;
  }

  // Length of the valid UTF-8 sequence at pos_ (a non-ASCII lead byte), or 0.
  size_t UTF8Len() const {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
    size_t left = s_.size() - pos_;
    unsigned char c = b(0);
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // counts as invalid.
    auto cont = [&](size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    // Lead bytes 0xC0 and 0xC1 could only encode ASCII in two bytes, so they fall through to 0, as
    // do stray continuation bytes and anything above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
      if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
      if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  // Appends the decoded text to `out`, so callers pass an empty string. The cursor must be on the
  // opening quote and ends up just past the closing one.
  bool String(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      // Copy the plain ASCII run in one go.
      size_t start = pos_;
      // Stops at each byte that needs a decision: the closing quote, a backslash, a control
      // character or the start of a multi-byte sequence.
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.data() + start, pos_ - start);
      if (pos_ >= s_.size()) return Error("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Error("control character in string");
      if (c >= 0x80) {
        size_t n = UTF8Len();
        if (n == 0) return Error("invalid UTF-8 in string");
        out.append(s_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // Backslash escape.
      ++pos_;
      if (pos_ >= s_.size()) return Error("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo = 0;
            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return Error("lone surrogate in \\u escape");
            }
            pos_ += 2;
            if (!Hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return Error("invalid surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Error("lone surrogate in \\u escape");
          }
          strconv::AppendRune(out, cp);
          break;
        }
        default:
          return Error("invalid escape");
      }
    }
  }

  // Checks the JSON grammar by hand first, because from_chars alone would accept forms such as
  // "1." or "inf" that JSON forbids. Conversion then runs on exactly the scanned bytes.
  bool Number(json& out) {
    size_t start = pos_;
    bool negative = false, fraction = false;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (pos_ < s_.size() && s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (!digit()) return Error("invalid value");
    // A leading zero stands alone: "012" yields 0 and leaves "12" for the caller, so an enclosing
    // array or object refuses it.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      fraction = true;
      ++pos_;
      if (!digit()) return Error("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      fraction = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return Error("invalid number");
      while (digit()) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    // An integer too large for 64 bits is no error but falls through to double:
    // 18446744073709551615 stays exact, while 18446744073709551616 becomes a double.
    if (!fraction) {
      if (negative) {
        int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
      return Error("invalid number");
    }
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is refused as the usual reader refuses it; underflow reads
      // as the nearest representable value. (strtod tells the two apart;
      // no locale is set, so its decimal point is '.'.)
      std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) return Error("number out of range");
    }
    out = d;
    return true;
  }

  std::string_view s_;
  size_t max_depth_;
  // Never passes s_.size(); the length subtractions in Hex4, UTF8Len and String would wrap around
  // otherwise.
  size_t pos_ = 0;
  const char* why_ = nullptr;
};

}  // namespace

Result<json> ReadJSONValue(std::string_view text, size_t max_depth) {
  return Reader(text, max_depth).Run();
}

// The result points into `text`, so it is valid only as long as that buffer is.
std::optional<std::string_view> RawTopLevelMember(std::string_view text, std::string_view key,
                                                  size_t max_depth) {
  return Reader(text, max_depth).RawMember(key);
}

}  // namespace kiv::rpc
