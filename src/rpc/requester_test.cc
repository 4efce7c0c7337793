#include "rpc/requester.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "httpclient/httptest/servers.h"
#include "httpclient/url.h"
#include "rpc/json.h"
#include "rpc/log.h"
#include "rpc/uint.h"

namespace kiv::rpc {
namespace {

using httpclient::httptest::CannedJSON;
using httpclient::httptest::RawMode;
using httpclient::httptest::RawServer;
using nlohmann::ordered_json;

struct Reply {
  Uint64 n{7};
  std::string s = "keep";
  Result<void> FromJSON(const Value& j) {
    KIV_RPC_BEGIN_RECORD(j, "Reply");
    return ReadMembers(j, Field("n", n), Field("s", s));
  }
};

class RequesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogOutput([this](std::string_view m) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(m);
    });
  }
  void TearDown() override { SetLogOutput(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(RequesterTest, RoundTripSendsTheEnvelopeAndDecodesTheResult) {
  httpclient::httptest::Server s;
  std::string body, type, query;
  s.server().Post("/v1/bc/P", [&](const httplib::Request& r, httplib::Response& w) {
    body = r.body;
    type = r.get_header_value("Content-Type");
    query = r.target;
    w.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"n":"12","extra":true}} trailing)",
                  "application/json");
  });
  s.Start();
  auto req = NewEndpointRequester(s.URL() + "/v1/bc/P?stale=1");
  Reply reply;
  ordered_json params = {{"txID", "abc"}};
  auto r = req->SendRequest("platform.getTx", params, Into(reply));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(reply.n.value, 12u);
  EXPECT_EQ(reply.s, "keep");  // absent member keeps its value
  EXPECT_EQ(type, "application/json");
  EXPECT_EQ(query, "/v1/bc/P");  // the endpoint's query is not sent

  auto sent = ordered_json::parse(body);
  std::vector<std::string> keys;
  for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"jsonrpc", "method", "params", "id"}));
  EXPECT_EQ(sent["jsonrpc"], "2.0");
  EXPECT_EQ(sent["method"], "platform.getTx");
  EXPECT_EQ(sent["params"], params);
  ASSERT_TRUE(sent["id"].is_number_unsigned());
  EXPECT_LT(sent["id"].get<uint64_t>(), (uint64_t{1} << 63) - 1);

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[RPC-DEBUG] SendJSONRequest called: method=platform.getTx uri=" + s.URL() +
                          "/v1/bc/P?stale=1");
}

// The stored URI is parsed before anything is logged or sent; its error
// comes back unchanged.
TEST_F(RequesterTest, UnparsableEndpointFailsBeforeTheCall) {
  Reply reply;
  auto r = NewEndpointRequester("http://[::1/v1/info")->SendRequest("info.getNodeID",
                                                                   ordered_json::object(), Into(reply));
  ASSERT_FALSE(r);
  auto want = httpclient::ParseURL("http://[::1/v1/info");
  ASSERT_FALSE(want);
  EXPECT_EQ(r.error().message(), want.error().message());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(RequesterTest, RefusedConnectionIsTriedThreeTimesWithBackoff) {
  int port = httpclient::httptest::RefusedPort();
  std::string url = fmt::format("http://127.0.0.1:{}/v1/info", port);
  Reply reply;
  auto start = std::chrono::steady_clock::now();
  auto r = SendJSONRequest(url, "info.getNodeID", ordered_json::object(), Into(reply));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  std::string want_cause =
      fmt::format("Post \"{}\": dial tcp 127.0.0.1:{}: connect: connection refused", url, port);
  EXPECT_EQ(r.error().message(), "failed to issue request after 3 retries: " + want_cause);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(lines[i], fmt::format("[RPC] Request attempt {} failed: {} (retryable=true)", i,
                                    want_cause));
  }
}

// Which connection failures are retried: closed and reset connections are,
// a body cut short after the headers is not (a response arrived).
TEST_F(RequesterTest, RetryClassificationByFailure) {
  struct Case {
    const char* name;
    RawMode mode;
    int want_connections;
    const char* want_prefix;
  };
  const Case cases[] = {
      {"closed", RawMode::CloseAtOnce, 3, "failed to issue request after 3 retries: "},
      {"reset", RawMode::ResetAtOnce, 3, "failed to issue request after 3 retries: "},
      {"truncated", RawMode::TruncatedBody, 1,
       "failed to decode client response: unexpected EOF"},
  };
  for (const auto& c : cases) {
    RawServer srv(c.mode);
    Reply reply;
    auto r = SendJSONRequest(srv.URL(), "m", ordered_json::object(), Into(reply));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(std::string(r.error().message()).starts_with(c.want_prefix))
        << c.name << ": " << r.error().message();
    EXPECT_EQ(srv.connections(), c.want_connections) << c.name;
  }
}

TEST_F(RequesterTest, SuccessOnSecondAttemptIsLogged) {
  RawServer srv(RawMode::Canned, CannedJSON(200, R"({"result":{"n":"5"}})"), 1);
  Reply reply;
  auto r = SendJSONRequest(srv.URL(), "m", ordered_json::object(), Into(reply));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(reply.n.value, 5u);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("[RPC] Request attempt 1 failed: ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": EOF (retryable=true)")) << lines[1];
  EXPECT_EQ(lines[2], "[RPC] Request succeeded on attempt 2");
}

// The envelope is one JSON value: a body cut short after it still decodes.
TEST_F(RequesterTest, BodyCutAfterTheEnvelopeDecodes) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n"
      "Connection: close\r\n\r\n";
  RawServer srv(RawMode::Canned, head + R"({"result":{"n":"9"}} {"tr)");
  Reply reply;
  auto r = SendJSONRequest(srv.URL(), "m", ordered_json::object(), Into(reply));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(reply.n.value, 9u);
  RawServer cut(RawMode::Canned, head + R"({"result":{"n":"9"})");
  auto bad = SendJSONRequest(cut.URL(), "m", ordered_json::object(), Into(reply));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to decode client response: unexpected EOF");
}

TEST_F(RequesterTest, HTTPErrorStatusIsNotRetriedNorDecoded) {
  RawServer srv(RawMode::Canned,
                CannedJSON(500, R"({"error":{"code":-32000,"message":"node broke"}})"));
  Reply reply;
  auto r = SendJSONRequest(srv.URL(), "m", ordered_json::object(), Into(reply));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "received status code: 500");
  EXPECT_EQ(srv.connections(), 1);
}

TEST_F(RequesterTest, SelfSignedCertificateIsRefusedAndNotRetried) {
  auto s = httpclient::httptest::NewTLSServer();
  int hits = 0;
  s->server().Post("/v1/info", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  s->Start();
  Reply reply;
  auto r = SendJSONRequest(s->URL() + "/v1/info", "m", ordered_json::object(), Into(reply));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::string(r.error().message()).starts_with("failed to issue request: "))
      << r.error().message();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("(retryable=false)")) << lines[1];
  EXPECT_EQ(hits, 0);
}

TEST_F(RequesterTest, LogLinesHideUserInformation) {
  int port = httpclient::httptest::RefusedPort();
  Reply reply;
  (void)SendJSONRequest(fmt::format("http://op:hunter2@127.0.0.1:{}/v1/P", port), "m",
                        ordered_json::object(), Into(reply));
  for (const auto& l : Lines()) {
    EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    EXPECT_EQ(l.find("op:"), std::string::npos) << l;
  }
}

TEST(DecodeResponseBodyTest, Table) {
  struct Case {
    const char* body;
    const char* want_err;  // nullptr: success
  };
  const Case cases[] = {
      {R"({"result":{"n":"3"}})", nullptr},
      {R"({"result":{"n":"3"}}{"garbage")", nullptr},
      {R"({"result":null})", "result is null"},
      {R"({"jsonrpc":"2.0"})", "result is null"},
      {"null", "result is null"},
      {R"({"error":"boom"})", R"("boom")"},
      {R"({"error":{"code":-32000,"message":"no chain with alias: X","data":null}})",
       "no chain with alias: X"},
      {R"({"error":{"code":"x","message":"m"}})", R"({"code":"x","message":"m"})"},
      // The raw text as written: spacing and escapes kept, the last of
      // repeated members.
      {R"({"error" : [1, {"a" : "\u00e9"}] , "result":{}})", R"([1, {"a" : "\u00e9"}])"},
      {R"({"error":1,"error":{"code":1.5,"message":"m"}})", R"({"code":1.5,"message":"m"})"},
      {R"({"error":{"message":"only a message"}})", "only a message"},
      {R"({"error":null,"result":{"n":"1"}})", nullptr},
      {R"({"result":{"n":true}})", "parsing \"true\": invalid syntax (member n)"},
      {R"({"result":{"s":1}})", "json: cannot unmarshal number 1 into string (member s)"},
      // A node's message that is not UTF-8 reaches the caller with U+FFFD
      // in place of each bad byte.
      {"{\"error\":{\"code\":-32000,\"message\":\"bad \xff\xfe byte\"}}", "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
      // Members the record does not name are skipped, whatever they hold.
      {"{\"result\":{\"ignored\":[{},\"\xff\",1e999],\"n\":\"2\"},\"other\":{\"a\":[]}}", nullptr},
      {R"({"result":"str"})", "json: cannot unmarshal string into Reply"},
      {"[1]", "json: cannot unmarshal array into the response envelope"},
  };
  for (const auto& c : cases) {
    Reply reply;
    auto r = DecodeResponseBody(c.body, Into(reply));
    if (c.want_err == nullptr) {
      EXPECT_TRUE(r) << c.body << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message(), c.want_err) << c.body;
    }
  }
  for (const char* bad : {"", "{", "{\"result\":", "nope", "\x01"}) {
    Reply reply;
    auto r = DecodeResponseBody(bad, Into(reply));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(std::string(r.error().message()).starts_with("invalid JSON")) << bad;
  }
  Reply reply;
  auto r = DecodeResponseBody(R"({"result":null})", Into(reply));
  EXPECT_TRUE(Is(r.error(), ErrResultNull));

  // A deeply nested error member is refused before anything walks it.
  std::string deep = R"({"error":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto d = DecodeResponseBody(deep, Into(reply));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "invalid JSON: nested too deeply at offset 1008");
  std::string ok = R"({"result":{"n":"1","x":)" + std::string(900, '[') + std::string(900, ']') + "}}";
  EXPECT_TRUE(DecodeResponseBody(ok, Into(reply)));
}

TEST(IsRetryableErrorTest, Phrases) {
  EXPECT_FALSE(isRetryableError(nullptr));
  for (const char* t : {"x: EOF", "unexpected EOF", "read: connection reset by peer",
                        "connect: connection refused", "write: broken pipe"}) {
    Error e = Error::New(t);
    EXPECT_TRUE(isRetryableError(&e)) << t;
  }
  for (const char* t : {"eof", "Connection reset", "i/o timeout", "tls: failed to verify"}) {
    Error e = Error::New(t);
    EXPECT_FALSE(isRetryableError(&e)) << t;
  }
}

}  // namespace
}  // namespace kiv::rpc
