/*
 * Carries out the object and bucket operations as HTTP exchanges. Each operation builds a label
 * from its name and target for error texts, checks the names, takes a URL from Addressing and
 * passes an Exchange to Do. Do adds the region and credentials, sends, repeats transient failures
 * after growing pauses, and turns a final reply outside 2xx into an error. The operations are
 * const and work on the configuration fixed in New, so one client can serve many calls.
 */
#include "vfs/pkg/backend/s3/client.h"

#include <openssl/sha.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "strconv/quote.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

constexpr std::string_view kEmptySHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Two lower case digits per byte, so the 32-byte digest becomes 64 characters.
std::string HexSHA256(std::span<const uint8_t> data) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// A server may echo what it was sent; texts it supplies lose any
// credential before they reach an error.
std::string Scrub(std::string text, const Credentials* c) {
  if (c == nullptr) return text;
  for (const std::string* secret : {&c->secret_access_key, &c->session_token, &c->access_key_id}) {
    if (secret->size() < 4) continue;  // too short to tell from ordinary text
    // The search resumes behind the 10 characters of the replacement. Otherwise a secret such as
    // "ACTED", which occurs inside "[REDACTED]", would be found again without end.
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
      text.replace(at, secret->size(), "[REDACTED]");
      at += 10;
    }
  }
  return text;
}

// An exchange without a body (its payload hash is that of no bytes).
Exchange NewExchange(std::string method, std::string url, size_t max_body, Context ctx) {
  Exchange ex;
  ex.method = std::move(method);
  ex.url = std::move(url);
  ex.headers = {{"x-amz-content-sha256", std::string(kEmptySHA256)}};
  ex.max_body = max_body;
  ex.ctx = ctx;
  return ex;
}

// The code is consulted besides the status because S3 reports some transient failures, such as
// RequestTimeout, with status 400.
bool RetryableStatus(long status, std::string_view code) {
  return status == 500 || status == 502 || status == 503 || status == 504 || code == "SlowDown" ||
         code == "RequestTimeout" || code == "InternalError" || code == "ServiceUnavailable";
}

// Waits `d` unless the context ends first; false when it did.
bool Pause(Context ctx, std::chrono::milliseconds d) {
  // Nothing notifies this local condition variable and the predicate stays false, so a spurious
  // wakeup cannot shorten the wait: only the timeout or a stop request ends it. The context is
  // then asked which it was, since the result of wait_for is false in both cases.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> l(mu);
  cv.wait_for(l, ctx, d, [] { return false; });
  return !ctx.stop_requested();
}

// Used before the names are checked, so the quotes also mark the bounds of an invalid name in the
// error.
std::string Target(std::string_view bucket, std::string_view key) {
  return strconv::Quote(key.empty() ? std::string(bucket) : std::string(bucket) + "/" + std::string(key));
}

// Wider than the rule for host labels: capitals, dots and underscores pass here, and such buckets
// are addressed in the path.
bool ValidBucket(std::string_view b) {
  if (b.empty() || b.size() > 255) return false;
  for (char c : b) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Bucket operations pass a null `key`, which skips the key check; object operations pass the
// address of theirs.
Result<void> CheckNames(std::string_view op, std::string_view bucket, const std::string_view* key) {
  if (!ValidBucket(bucket)) {
    return Fail(Errorf("s3: {}: invalid bucket name {}", op, strconv::Quote(bucket)));
  }
  // An empty key would address the bucket itself.
  if (key != nullptr && key->empty()) return Fail(Errorf("s3: {}: empty object key", op));
  return {};
}

}  // namespace

Result<std::shared_ptr<const Client>> Client::New(Config cfg, ClientOptions opts) {
  std::optional<Endpoint> endpoint;
  if (!opts.endpoint.empty()) {
    auto e = ParseEndpoint(opts.endpoint);
    if (!e) return Fail(e.error());
    endpoint = std::move(*e);
  }
  // The region is copied here because the next statement moves `cfg` into the client.
  Addressing addr(cfg.region, std::move(endpoint));
  return std::shared_ptr<const Client>(new Client(std::move(cfg), std::move(addr)));
}

Result<Reply> Client::Do(std::string_view op, Exchange ex) const {
  // Checked before anything is sent; a client without credentials can be built, but each of its
  // operations ends here.
  if (!cfg_.credentials) {
    return Fail(Errorf("s3: {}: no credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY "
                       "or a shared credentials profile",
                       op));
  }
  ex.region = cfg_.region;
  // A borrowed pointer: the shared pointer in cfg_ keeps the credentials alive while the exchange
  // is in use.
  ex.credentials = cfg_.credentials.get();
  if (!cfg_.credentials->session_token.empty()) {
    // Added ahead of the loop, so that repeated attempts do not pile up copies of the header.
    ex.headers.emplace_back("x-amz-security-token", cfg_.credentials->session_token);
  }
  // Doubles after each pause: with three attempts the waits are 100 ms and 200 ms, and none
  // follows the last attempt.
  std::chrono::milliseconds backoff{100};
  for (int attempt = 1;; ++attempt) {
    auto r = Send(ex);
    bool last = attempt >= MaxAttempts;
    if (!r) {
      // Failures of Send other than ErrTransport are final at once. GetObject looks for
      // ErrBodyTooLarge in the error returned here, so the cause must stay reachable through the
      // added text.
      if (last || !Is(r.error(), ErrTransport)) return Fail(Errorf("s3: {}: {}", op, r.error()));
    } else if (r->status >= 200 && r->status < 300) {
      return r;
    } else {
      std::string_view body(reinterpret_cast<const char*>(r->body.data()), r->body.size());
      // A body that does not parse leaves the code empty, and the status alone then decides on a
      // retry.
      auto se = ParseErrorBody(body);
      std::string code = se ? se->code : "";
      if (last || !RetryableStatus(r->status, code)) {
        std::string text = fmt::format("s3: {}: status {}", op, r->status);
        if (!code.empty()) text += " " + code;
        if (se && !se->message.empty()) text += ": " + se->message;
        if (r->status >= 300 && r->status < 400) text += " (redirects are not followed)";
        // Runs on the finished text, since both the code and the message come from the server.
        text = Scrub(std::move(text), cfg_.credentials.get());
        // A reply to HEAD has no body and thus no error code, so its 404 has to be enough.
        bool missing = code == "NoSuchKey" || (ex.method == "HEAD" && r->status == 404);
        if (missing) return Fail(Error::Wrap(std::move(text), {ErrNoSuchKey}));
        return Fail(Error::New(std::move(text)));
      }
    }
    // Reached only after a transient failure. When the context ends during the pause, the caller
    // gets ErrCanceled instead of that failure.
    if (!Pause(ex.ctx, backoff)) {
      return Fail(Error::Wrap(fmt::format("s3: {}: {}", op, ErrCanceled.text()), {ErrCanceled}));
    }
    backoff *= 2;
  }
}

Result<std::vector<uint8_t>> Client::GetObject(Context ctx, std::string_view bucket,
                                               std::string_view key, size_t limit) const {
  std::string op = "GetObject " + Target(bucket, key);
  if (auto ok = CheckNames(op, bucket, &key); !ok) return Fail(ok.error());
  Exchange ex = NewExchange("GET", addr_.ObjectURL(bucket, key), limit, ctx);
  auto r = Do(op, std::move(ex));
  if (!r) {
    // Translates the transport's size error into the backend's own, so callers can test for
    // ErrTooLarge without knowing the transport.
    if (Is(r.error(), ErrBodyTooLarge)) {
      return Fail(Error::Wrap(fmt::format("s3: {}: object larger than {} bytes", op, limit),
                              {ErrTooLarge}));
    }
    return Fail(r.error());
  }
  return std::move(r->body);
}

Result<void> Client::PutObject(Context ctx, std::string_view bucket, std::string_view key,
                               std::span<const uint8_t> data) const {
  std::string op = "PutObject " + Target(bucket, key);
  if (auto ok = CheckNames(op, bucket, &key); !ok) return Fail(ok.error());
  Exchange ex = NewExchange("PUT", addr_.ObjectURL(bucket, key), MaxErrorBody, ctx);
  // Replaces the headers from NewExchange, whose payload hash stands for an empty body. The hash
  // must cover the very bytes sent as the body, or the service rejects the request.
  ex.headers = {{"x-amz-content-sha256", HexSHA256(data)},
                {"Content-Type", "application/octet-stream"}};
  ex.body = data;
  auto r = Do(op, std::move(ex));
  if (!r) return Fail(r.error());
  return {};
}

Result<int64_t> Client::HeadObject(Context ctx, std::string_view bucket,
                                   std::string_view key) const {
  std::string op = "HeadObject " + Target(bucket, key);
  if (auto ok = CheckNames(op, bucket, &key); !ok) return Fail(ok.error());
  Exchange ex = NewExchange("HEAD", addr_.ObjectURL(bucket, key), MaxErrorBody, ctx);
  auto r = Do(op, std::move(ex));
  if (!r) return Fail(r.error());
  auto length = r->Header("Content-Length");
  // At most 18 digits: the largest such number, 999999999999999999, is below the int64_t maximum
  // of about 9.22e18, so the sum below cannot overflow. Signs and spaces fail the digit test.
  if (!length || length->empty() || length->size() > 18) {
    return Fail(Errorf("s3: {}: reply has no valid Content-Length", op));
  }
  int64_t n = 0;
  for (char c : *length) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return Fail(Errorf("s3: {}: reply has no valid Content-Length", op));
    }
    n = n * 10 + (c - '0');
  }
  return n;
}

Result<void> Client::DeleteObject(Context ctx, std::string_view bucket,
                                  std::string_view key) const {
  std::string op = "DeleteObject " + Target(bucket, key);
  if (auto ok = CheckNames(op, bucket, &key); !ok) return Fail(ok.error());
  Exchange ex = NewExchange("DELETE", addr_.ObjectURL(bucket, key), MaxErrorBody, ctx);
  auto r = Do(op, std::move(ex));
  if (!r) return Fail(r.error());
  return {};
}

Result<ListPage> Client::ListObjectsV2(Context ctx, std::string_view bucket,
                                       std::string_view prefix, std::string_view token) const {
  std::string op = "ListObjectsV2 " + Target(bucket, "");
  if (auto ok = CheckNames(op, bucket, nullptr); !ok) return Fail(ok.error());
  // Empty prefix and token are left out. Prefix "a/" with token "t" gives
  // "continuation-token=t&list-type=2&prefix=a%2F".
  std::vector<std::pair<std::string, std::string>> q = {{"list-type", "2"}};
  if (!prefix.empty()) q.emplace_back("prefix", std::string(prefix));
  if (!token.empty()) q.emplace_back("continuation-token", std::string(token));
  Exchange ex =
      NewExchange("GET", addr_.BucketURL(bucket, CanonicalQuery(std::move(q))), MaxListReply, ctx);
  auto r = Do(op, std::move(ex));
  if (!r) return Fail(r.error());
  auto page = ParseListPage(
      std::string_view(reinterpret_cast<const char*>(r->body.data()), r->body.size()));
  // Parsing happens after Do has returned, so a malformed page is reported without another
  // attempt.
  if (!page) return Fail(Errorf("s3: {}: {}", op, page.error()));
  return page;
}

Result<void> Client::CreateBucket(Context ctx, std::string_view bucket) const {
  std::string op = "CreateBucket " + Target(bucket, "");
  if (auto ok = CheckNames(op, bucket, nullptr); !ok) return Fail(ok.error());
  Exchange ex = NewExchange("PUT", addr_.BucketURL(bucket, ""), MaxErrorBody, ctx);
  auto r = Do(op, std::move(ex));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace kiv::vfs::pkg::backend::s3
