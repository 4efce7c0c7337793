// A small HTTP client over libcurl. Every call uses a fresh handle and its own
// connection: nothing is reused, no proxy is consulted, redirects are not
// followed and TLS certificates are always verified against the system store.
#ifndef KIV_HTTPCLIENT_CLIENT_H_
#define KIV_HTTPCLIENT_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace kiv::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "POST", ...
  std::string url;
  Headers headers;
  std::string body;  // sent for any method when not empty, always for POST
  // TCP connection set-up.
  std::chrono::milliseconds connect_timeout{5000};
  // TLS handshake, counted from the end of the TCP set-up (https only).
  std::chrono::milliseconds tls_timeout{10000};
  // The whole exchange: connection, sending, headers and body.
  std::chrono::milliseconds total_timeout{30000};
  // Bodies longer than this are refused instead of being buffered.
  size_t max_body_bytes = size_t{64} << 20;
};

struct Response {
  long status = 0;
  Headers headers;  // names as the server sent them
  std::string body;
  // Set when the status line and headers arrived but reading the body
  // failed (e.g. the peer closed early): `body` then holds what came.
  std::optional<Error> body_error;
};

// The failure texts for connection-level errors carry the same phrases as
// the usual socket errors ("connection refused", "connection reset by peer",
// "broken pipe", "EOF" for a peer that closed without replying), so callers
// can classify them by text. Header values never appear in error texts, and
// URLs in them lose any user information.
Result<Response> Do(const Request& req);

// Global libcurl set-up; called once from start-up.
void Init();

}  // namespace kiv::httpclient

#endif  // KIV_HTTPCLIENT_CLIENT_H_
