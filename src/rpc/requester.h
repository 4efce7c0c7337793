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
#include "jsonreader/reader.h"

namespace kiv::rpc {

inline constexpr Sentinel ErrResultNull{"result is null"};

struct Options {
  std::map<std::string, std::vector<std::string>> headers;
  std::map<std::string, std::vector<std::string>> queryParams;

  const std::map<std::string, std::vector<std::string>>& Headers() const { return headers; }
};

using Option = std::function<void(Options&)>;

Options NewOptions(std::span<const Option> ops);

// Receives the reply's "result" (never null), read in place from the body.
using Decoder = std::function<Result<void>(const jsonreader::Value& result)>;

// A decoder into any record with FromJSON.
template <class T>
Decoder Into(T& reply) {
  return [&reply](const jsonreader::Value& v) { return reply.FromJSON(v); };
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
// `reply`. Only "error" and "result" are read; whatever else the envelope
// holds is skipped unread. Exposed for benchmarks and tests.
Result<void> DecodeResponseBody(std::string_view body, const Decoder& reply);

// Hands `result`, the text of one JSON value, to `reply` as a call's result:
// for requesters that answer without a body, such as test doubles.
Result<void> DecodeResult(std::string_view result, const Decoder& reply);

}  // namespace kiv::rpc

#endif  // KIV_RPC_REQUESTER_H_
