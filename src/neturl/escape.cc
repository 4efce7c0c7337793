/*
 * Encodes byte by byte through one shared routine, with a mode choosing which reserved characters
 * stay and how a blank is written. Input is taken as raw text, so a string that is already encoded
 * gets its percent signs encoded again.
 */
#include "neturl/escape.h"

namespace kiv::neturl {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

enum class Mode { PathSegment, Query };

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The unsigned value keeps bytes from 0x80 up from becoming negative indexes into kHex.
    auto c = static_cast<unsigned char>(ch);
    bool keep = Unreserved(c);
    if (!keep && mode == Mode::PathSegment) {
      // Reserved characters that stay literal inside one path segment.
      keep = c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    }
    if (keep) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::Query) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: '/' is 0x2F and becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string PathSegmentEscape(std::string_view s) { return Escape(s, Mode::PathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::Query); }

}  // namespace kiv::neturl
