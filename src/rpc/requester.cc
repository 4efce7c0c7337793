#include "rpc/requester.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "httpclient/url.h"
#include "jsonreader/reader.h"
#include "rpc/json.h"
#include "rpc/log.h"
#include "neturl/escape.h"

namespace kiv::rpc {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr int kMaxAttempts = 3;
constexpr std::chrono::milliseconds kFirstBackoff{500};

// Uniform in [0, 2^63 - 1). A broken random source ends the process.
uint64_t RequestID() {
  constexpr uint64_t bound = (uint64_t{1} << 63) - 1;
  for (;;) {
    unsigned char b[8];
    if (RAND_bytes(b, sizeof b) != 1) {
      LogLine(fmt::format("crypto/rand: failed to read random data (error {})", ERR_get_error()));
      std::exit(1);
    }
    uint64_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    v &= bound;  // 63 bits
    if (v < bound) return v;
  }
}

// Keys in sorted order, as the map holds them.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& q) {
  std::string out;
  for (const auto& [k, vs] : q) {
    for (const auto& v : vs) {
      if (!out.empty()) out.push_back('&');
      out += neturl::QueryEscape(k);
      out.push_back('=');
      out += neturl::QueryEscape(v);
    }
  }
  return out;
}

class kivEndpointRequester final : public EndpointRequester {
 public:
  explicit kivEndpointRequester(std::string uri) : uri_(std::move(uri)) {}

  Result<void> SendRequest(std::string_view method, const ordered_json& params,
                           const Decoder& reply, std::span<const Option> options) const override {
    auto parsed = httpclient::ParseURL(uri_);
    if (!parsed) return Fail(parsed.error());
    return SendJSONRequest(uri_, method, params, reply, options);
  }

 private:
  std::string uri_;
};

// The node's error object: its message alone. One whose members have the
// wrong types is reported with code -32000 and its JSON text, as the node
// wrote it, as the message.
Error NodeError(const Value& e) {
  int64_t code = 0;
  std::string message;
  if (!e.is_object() || !ReadMembers(e, Field("code", code), Field("message", message))) {
    return Error::New(std::string(e.raw()));
  }
  (void)code;
  return Error::New(std::move(message));
}

}  // namespace

Options NewOptions(std::span<const Option> ops) {
  Options o;
  for (const auto& op : ops) {
    if (op) op(o);
  }
  return o;
}

httpclient::Request newHTTPRequest() {
  httpclient::Request r;
  r.method = "POST";
  r.connect_timeout = std::chrono::seconds(5);
  r.tls_timeout = std::chrono::seconds(10);
  r.total_timeout = std::chrono::seconds(30);
  return r;
}

bool isRetryableError(const Error* err) {
  if (err == nullptr) return false;
  std::string_view text = err->message();
  for (std::string_view phrase : {"EOF", "connection reset", "connection refused", "broken pipe"}) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

Result<void> CleanlyCloseBody(httpclient::Response* resp) {
  if (resp == nullptr) return {};
  std::string().swap(resp->body);
  return {};
}

Result<void> DecodeResponseBody(std::string_view body, const Decoder& reply) {
  // One value is read; whatever follows it is left unread.
  auto envelope = jsonreader::ParseValue(body);
  if (!envelope) return Fail(envelope.error());
  if (envelope->is_null()) return Fail(Error(ErrResultNull));
  if (!envelope->is_object()) return Fail(TypeMismatch(*envelope, "the response envelope"));
  const std::string_view names[] = {"error", "result"};
  std::optional<Value> found[2];
  envelope->FindAll(names, found);
  if (const auto& e = found[0]; e && !e->is_null()) return Fail(NodeError(*e));
  if (const auto& res = found[1]; res && !res->is_null()) return reply(*res);
  return Fail(Error(ErrResultNull));
}

Result<void> DecodeResult(std::string_view result, const Decoder& reply) {
  auto v = jsonreader::ParseDocument(result);
  if (!v) return Fail(v.error());
  if (v->is_null()) return Fail(Error(ErrResultNull));
  return reply(*v);
}

Result<void> SendJSONRequest(std::string_view endpoint, std::string_view method,
                             const ordered_json& params, const Decoder& reply,
                             std::span<const Option> options) {
  Logf("[RPC-DEBUG] SendJSONRequest called: method={} uri={}", method,
       httpclient::RedactURL(endpoint));

  std::string body;
  try {
    ordered_json env;
    env["jsonrpc"] = "2.0";
    env["method"] = method;
    env["params"] = params;
    env["id"] = RequestID();
    body = env.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return Fail(Errorf("failed to encode client params: {}", Error::New(e.what())));
  }

  Options opts = NewOptions(options);
  auto url = httpclient::WithQuery(endpoint, EncodeQuery(opts.queryParams));
  if (!url) return Fail(Errorf("failed to create request: {}", url.error()));

  httpclient::Request req = newHTTPRequest();
  req.url = std::move(*url);
  req.body = std::move(body);
  opts.headers["Content-Type"] = {"application/json"};
  for (const auto& [name, values] : opts.headers) {
    for (const auto& v : values) req.headers.emplace_back(name, v);
  }

  std::optional<Error> last;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kMaxAttempts) {
      return Fail(Errorf("failed to issue request after {} retries: {}", kMaxAttempts, *last));
    }
    if (attempt > 0) std::this_thread::sleep_for(kFirstBackoff * (1 << (attempt - 1)));

    auto resp = httpclient::Do(req);
    if (!resp) {
      Error err = resp.error();
      bool retry = isRetryableError(&err);
      Logf("[RPC] Request attempt {} failed: {} (retryable={})", attempt + 1, err.message(), retry);
      last = err;
      if (retry) continue;
      return Fail(Errorf("failed to issue request: {}", err));
    }
    if (attempt > 0) Logf("[RPC] Request succeeded on attempt {}", attempt + 1);

    if (resp->status < 200 || resp->status > 299) {
      (void)CleanlyCloseBody(&*resp);
      return Fail(Errorf("received status code: {}", resp->status));
    }
    // One JSON value is read from the body, so a body cut short after a
    // complete envelope still decodes; otherwise the read error stands.
    Result<void> decoded = [&]() -> Result<void> {
      if (!resp->body_error) return DecodeResponseBody(resp->body, reply);
      auto head = jsonreader::ParseValue(resp->body);
      if (!head || !(head->is_object() || head->is_null())) return Fail(*resp->body_error);
      return DecodeResponseBody(resp->body, reply);
    }();
    (void)CleanlyCloseBody(&*resp);
    if (!decoded) return Fail(Errorf("failed to decode client response: {}", decoded.error()));
    return {};
  }
}

std::shared_ptr<EndpointRequester> NewEndpointRequester(std::string uri) {
  return std::make_shared<kivEndpointRequester>(std::move(uri));
}

}  // namespace kiv::rpc
