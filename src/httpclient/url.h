// URL helpers over libcurl's URL parser.
#ifndef KIV_HTTPCLIENT_URL_H_
#define KIV_HTTPCLIENT_URL_H_

#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::httpclient {

// Checks that `url` parses (any scheme) and returns its normalised text.
Result<std::string> ParseURL(std::string_view url);

// `url` with its query replaced by `query` (already encoded); an empty
// `query` removes it.
Result<std::string> WithQuery(std::string_view url, std::string_view query);

// `url` without user name or password, for log lines and error texts. A text
// that does not parse is cut to everything after the last "@" before the
// path, so no credentials leak either way.
std::string RedactURL(std::string_view url);

}  // namespace kiv::httpclient

#endif  // KIV_HTTPCLIENT_URL_H_
