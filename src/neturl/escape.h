// Percent-encoding of URL parts, as HTTP clients and object stores expect
// them: unreserved characters stay, everything else is %XX.
#ifndef KIV_NETURL_ESCAPE_H_
#define KIV_NETURL_ESCAPE_H_

#include <string>
#include <string_view>

namespace kiv::neturl {

// One path segment ("/" is encoded too).
std::string PathSegmentEscape(std::string_view s);
// A query component: blanks become "+".
std::string QueryEscape(std::string_view s);

}  // namespace kiv::neturl

#endif  // KIV_NETURL_ESCAPE_H_
