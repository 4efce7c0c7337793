/*
 * Builds S3 request URLs and the percent-encoded keys and queries that go into them. ParseEndpoint
 * checks a configured address and reduces it to an Endpoint whose base path is encoded and has no
 * trailing slash, so later steps can join parts by plain concatenation. BucketURL and ObjectURL
 * both start from Base, which reports whether the bucket already stands in the host name; if not,
 * they add it as the next path segment.
 */
#include "vfs/pkg/backend/s3/addressing.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "vfs/pkg/backend/url.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

// A bucket name that can be a DNS label of its own (no dots: they break
// the wildcard TLS certificate of virtual-hosted addresses).
bool HostLabel(std::string_view b) {
  // 63 is the longest label DNS allows; a longer bucket name has to go into the path.
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::islower(u) && !std::isdigit(u) && c != '-') return false;
  }
  return b.front() != '-' && b.back() != '-';
}

}  // namespace

std::string UriEncode(std::string_view s, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The bytes must be unsigned: a negative char would be undefined in isalnum and would index
  // outside kHex. Byte 0xC3 splits into 12 and 3 and gives "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CanonicalQuery(std::vector<std::pair<std::string, std::string>> params) {
  for (auto& [k, v] : params) {
    k = UriEncode(k, false);
    v = UriEncode(v, false);
  }
  // Sorting follows encoding because the two orders differ: "ü" sorts after "z" raw, but before it
  // as "%C3%BC".
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

Result<Endpoint> ParseEndpoint(std::string_view text) {
  auto u = ParseURL(text);
  if (!u) return Fail(Errorf("endpoint: {}", u.error()));
  if (u->had_user_info) return Fail(Error::New("endpoint must not carry user information"));
  if (u->scheme != "http" && u->scheme != "https") {
    return Fail(Error::New("endpoint must be an http or https URL"));
  }
  if (u->host.empty()) return Fail(Error::New("endpoint has no host"));
  // The raw text is searched as well, since a bare "?" at the end leaves the parsed query empty.
  if (!u->query.empty() || text.find('?') != std::string_view::npos ||
      text.find('#') != std::string_view::npos) {
    return Fail(Error::New("endpoint must not carry a query or fragment"));
  }
  for (char c : u->host) {
    unsigned char ch = static_cast<unsigned char>(c);
    if (!std::isalnum(ch) && c != '-' && c != '.' && c != ':' && c != '[' && c != ']' && c != '_') {
      return Fail(Error::New("endpoint host has invalid characters"));
    }
  }
  // Brackets only around an IPv6 literal, optionally followed by a port.
  if (u->host.find_first_of("[]") != std::string::npos) {
    const std::string& h = u->host;
    const size_t close = h.find(']');
    // For "[::1]:9000", close is 4, the first character after the opening bracket that is not an
    // address character is that same bracket, and only digits follow the colon at 5. "[]" and a
    // colon without a port fail.
    const bool ok = h.front() == '[' && close != std::string::npos && close > 1 &&
                    h.find_first_of("[]", 1) == close &&
                    h.find_first_not_of("0123456789abcdefABCDEF:.", 1) == close &&
                    (close + 1 == h.size() || (h[close + 1] == ':' && close + 2 < h.size() &&
                                               h.find_first_not_of("0123456789", close + 2) ==
                                                   std::string::npos));
    if (!ok) return Fail(Error::New("endpoint host has invalid characters"));
  }
  // Trailing slashes are dropped next, so "/base/" ends as "/base" and "/" as nothing; the URL
  // builders add their own slash.
  Endpoint e{u->scheme, u->host, UriEncode(u->path, true)};
  while (!e.base_path.empty() && e.base_path.back() == '/') e.base_path.pop_back();
  return e;
}

std::string Addressing::Base(std::string_view bucket, bool& bucket_in_host) const {
  std::string url;
  if (endpoint_) {
    bucket_in_host = false;
    url.append(endpoint_->scheme).append("://").append(endpoint_->host).append(endpoint_->base_path);
    return url;
  }
  bucket_in_host = HostLabel(bucket);
  url.append("https://");
  if (bucket_in_host) url.append(bucket).append(".");
  url.append("s3.").append(region_).append(".amazonaws.com");
  return url;
}

std::string Addressing::BucketURL(std::string_view bucket, std::string_view query) const {
  bool in_host = false;
  std::string url = Base(bucket, in_host);
  url.push_back('/');
  if (!in_host) url.append(UriEncode(bucket, false));
  if (!query.empty()) url.append("?").append(query);
  return url;
}

std::string Addressing::ObjectURL(std::string_view bucket, std::string_view key) const {
  bool in_host = false;
  std::string url = Base(bucket, in_host);
  if (!in_host) url.append("/").append(UriEncode(bucket, false));
  // Slashes in the key stay as path separators, while the bucket is encoded without that exception
  // so that it remains one segment.
  url.append("/").append(UriEncode(key, true));
  return url;
}

}  // namespace kiv::vfs::pkg::backend::s3
