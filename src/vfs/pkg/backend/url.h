// Backend URLs: scheme://host/path?query, split and percent-decoded. The
// shown form (String, Redact) never carries credentials.
#ifndef KIV_VFS_PKG_BACKEND_URL_H_
#define KIV_VFS_PKG_BACKEND_URL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace kiv::vfs::pkg::backend {

struct URL {
  std::string scheme;  // lower case; empty when the text has none
  std::string host;    // the authority without user information
  bool had_user_info = false;
  std::string path;    // decoded
  // Decoded name and value pairs in their order; pairs that do not decode
  // are dropped.
  std::vector<std::pair<std::string, std::string>> query;

  // The first value of `name`, or "".
  std::string Query(std::string_view name) const;
  // The URL without user information, and with the values of every query
  // parameter other than "region" and "endpoint" replaced by "REDACTED"
  // (such values may be keys or tokens). The endpoint's own user
  // information is dropped too.
  std::string String() const;
};

// Splits `raw`. Fails on control characters, malformed percent escapes, a
// leading ":" and a bad port.
Result<URL> ParseURL(std::string_view raw);

// The shown form of a text that may not parse: String() when it does, else
// the text cut before any "?" and with everything up to an "@" of the
// authority removed.
std::string Redact(std::string_view raw);

// Percent-encoding of a query value (space as "+").
std::string QueryEscape(std::string_view s);

}  // namespace kiv::vfs::pkg::backend

#endif  // KIV_VFS_PKG_BACKEND_URL_H_
