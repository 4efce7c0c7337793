// JSON-RPC 2.0 client: one request per call, sent as an HTTP POST to a fixed
// endpoint, with up to three attempts when the connection fails in a way
// worth retrying, and the reply's "result" decoded into the caller's record.
#ifndef KIV_RPC_REQUESTER_H_
#define KIV_RPC_REQUESTER_H_

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.h"
#include "httpclient/client.h"

namespace kiv::rpc {

inline constexpr Sentinel ErrResultNull{"result is null"};

struct Options {
  std::map<std::string, std::vector<std::string>> headers;
  std::map<std::string, std::vector<std::string>> queryParams;

  const std::map<std::string, std::vector<std::string>>& Headers() const { return headers; }
};

using Option = std::function<void(Options&)>;

Options NewOptions(std::span<const Option> ops);

// Receives the reply's "result" (never null).
using Decoder = std::function<Result<void>(const nlohmann::json& result)>;

// A decoder into any record with FromJSON.
template <class T>
Decoder Into(T& reply) {
  return [&reply](const nlohmann::json& j) { return reply.FromJSON(j); };
}

class EndpointRequester {
 public:
  virtual ~EndpointRequester() = default;
  virtual Result<void> SendRequest(std::string_view method, const nlohmann::ordered_json& params,
                                   const Decoder& reply,
                                   std::span<const Option> options = {}) const = 0;
};

// The HTTP requester bound to one endpoint URL.
std::shared_ptr<EndpointRequester> NewEndpointRequester(std::string uri);

// One call to `endpoint` (a URL text). On success `reply` has received the
// decoded "result".
Result<void> SendJSONRequest(std::string_view endpoint, std::string_view method,
                             const nlohmann::ordered_json& params, const Decoder& reply,
                             std::span<const Option> options = {});

// The settings of every attempt: keep-alives off, no proxy, dial 5 s, TLS
// handshake 10 s, 30 s in all.
httpclient::Request newHTTPRequest();

bool isRetryableError(const Error* err);

// Releases a response body. Bodies are always read to their end by the HTTP
// layer, so this only frees the buffer.
Result<void> CleanlyCloseBody(httpclient::Response* resp);

// Decodes a response body: the envelope, a node error, a null result, then
// `reply`. Exposed for benchmarks and tests.
Result<void> DecodeResponseBody(std::string_view body, const Decoder& reply);

}  // namespace kiv::rpc

#endif  // KIV_RPC_REQUESTER_H_
