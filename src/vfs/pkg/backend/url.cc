/*
 * Splits a backend URL into decoded parts and rebuilds a text form that hides user information and
 * unlisted query values. ParseURL cuts the raw text at its delimiters first and decodes each piece
 * afterwards, so an escaped "/" or "?" stays data. String goes the other way and escapes what
 * would otherwise read as a delimiter. Redact joins the two, and falls back to cutting the raw
 * text when parsing fails.
 */
#include "vfs/pkg/backend/url.h"

#include <cctype>

#include "strconv/quote.h"
#include "neturl/escape.h"

namespace kiv::vfs::pkg::backend {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus` turns "+" into a space (query parts).
Result<std::string> Unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be present: "%2F" gives 2 * 16 + 15 = 47, a "/", while "%4" at the end
      // leaves hi at -1 and fails.
      int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Fail(Errorf("invalid URL escape {}", strconv::Quote(s.substr(i, 3))));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plus && c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Host characters: letters, digits, "-._~", the sub-delimiters and
// bytes of UTF-8; escapes only for non-ASCII bytes and "%25".
Result<std::string> UnescapeHost(std::string_view h) {
  for (size_t i = 0; i < h.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(h[i]);
    if (c == '%') {
      int hi = i + 2 < h.size() ? HexValue(h[i + 1]) : -1;
      // Refuses escapes of ASCII bytes, as in "%41", but lets "%25" and high bytes such as "%C3"
      // through. A malformed "%zz" has hi -1 and passes here, to be refused by Unescape at the
      // end.
      if (hi >= 0 && hi < 8 && h.substr(i, 3) != "%25") {
        return Fail(Errorf("invalid URL escape {}", strconv::Quote(h.substr(i, 3))));
      }
      continue;
    }
    if (c >= 0x80 || std::isalnum(c)) continue;
    if (std::string_view("-._~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) ==
        std::string_view::npos) {
      return Fail(Errorf("invalid character {} in host name", strconv::Quote(h.substr(i, 1))));
    }
  }
  return Unescape(h, false);
}

bool ShownValue(std::string_view name) { return name == "region" || name == "endpoint"; }

// The value of an endpoint parameter without its user information.
std::string WithoutUserInfo(std::string_view v) {
  size_t start = v.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = v.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = v.size();
  size_t at = v.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(v);
  return std::string(v.substr(0, start)) + std::string(v.substr(start + at + 1));
}

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that c >> 4 stays within kHex for bytes above 127. "%", "?" and "#" are
  // escaped, which keeps them in the path when the text is parsed again.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/' || c == '!' ||
        c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
        c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return neturl::QueryEscape(s); }

std::string URL::Query(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return "";
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out = scheme + ":";
  if (!host.empty() || !scheme.empty()) {
    out += "//";
    // UnescapeHost turned "%25" into "%", so it is escaped again; other host bytes go out as they
    // are.
    for (char c : host) out += c == '%' ? std::string("%25") : std::string(1, c);
  }
  if (!path.empty() && path.front() != '/' && !out.empty()) out += "/";
  std::string p = PathEscape(path);
  if (out.empty()) {
    // Without scheme and host, the text must not read as either.
    size_t cut = p.find('/');
    std::string first = p.substr(0, cut);
    // A first segment "a:b" becomes "a%3Ab", since ParseURL would take "a" for a scheme.
    for (size_t at = first.find(':'); at != std::string::npos; at = first.find(':', at)) {
      first.replace(at, 1, "%3A");
    }
    p = first + (cut == std::string::npos ? "" : p.substr(cut));
    // A path "//x" becomes "/%2Fx", or "x" would read as a host.
    if (p.starts_with("//")) p.replace(1, 1, "%2F");
  }
  out += p;
  for (size_t i = 0; i < query.size(); ++i) {
    const auto& [k, v] = query[i];
    out += i == 0 ? "?" : "&";
    out += QueryEscape(k);
    out += "=";
    if (!ShownValue(k)) {
      out += "REDACTED";
    } else {
      // User information is removed before escaping, while "://" and "@" can still be found.
      out += QueryEscape(k == "endpoint" ? WithoutUserInfo(v) : v);
    }
  }
  return out;
}

Result<URL> ParseURL(std::string_view raw) {
  for (char c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Fail(Error::New("invalid control character in URL"));
  }
  URL u;
  std::string_view rest = raw;
  // Scheme: letters first, up to the first ":" before any "/", "?" or "#".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return Fail(Error::New("missing protocol scheme"));
      u.scheme = std::string(rest.substr(0, i));
      for (char& s : u.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest.remove_prefix(i + 1);
      break;
    }
    // Stops at the first character a scheme cannot hold, so "bucket/path" has no scheme and "1a:b"
    // is left whole for the colon check below.
    if (!IsSchemeChar(c, i == 0)) break;
  }
  // The fragment goes first, so a "?" inside it does not start a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view raw_query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.had_user_info = true;
      authority.remove_prefix(at + 1);
    }
    // A port, when present, is all digits.
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // In "[::1]:90" the last colon, at 5, lies past the bracket at 4 and starts a port; in "[::1]"
    // it is at 2, inside the address. An empty port passes, and the port stays part of host.
    if (colon != std::string_view::npos &&
        (bracket == std::string_view::npos || colon > bracket)) {
      std::string_view port = authority.substr(colon + 1);
      for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return Fail(Errorf("invalid port {} after host", strconv::Quote(authority.substr(colon))));
        }
      }
    }
    auto host = UnescapeHost(authority);
    if (!host) return Fail(host.error());
    u.host = std::move(*host);
  } else if (u.scheme.empty()) {
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return Fail(Error::New("first path segment in URL cannot contain colon"));
    }
  }
  auto path = Unescape(rest, false);
  if (!path) return Fail(path.error());
  u.path = std::move(*path);
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // A pair holding ";" is dropped without failing the URL. A name without "=" gets an empty
    // value.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto k = Unescape(pair.substr(0, eq), true);
    auto v = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!k || !v) continue;
    u.query.emplace_back(std::move(*k), std::move(*v));
  }
  return u;
}

std::string Redact(std::string_view raw) {
  if (auto u = ParseURL(raw)) return u->String();
  // The query goes as a whole here, even "region", because its pairs were never split.
  std::string_view s = raw.substr(0, raw.find('?'));
  size_t start = s.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = s.find('/', start);
  if (end == std::string_view::npos) end = s.size();
  size_t at = s.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(s);
  return std::string(s.substr(0, start)) + std::string(s.substr(start + at + 1));
}

}  // namespace kiv::vfs::pkg::backend
