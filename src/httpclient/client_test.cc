#include "httpclient/client.h"

#include <gtest/gtest.h>

#include "httpclient/httptest/servers.h"
#include "httpclient/url.h"

namespace kiv::httpclient {
namespace {

using httptest::RawMode;
using httptest::RawServer;

Request Req(std::string method, std::string url, std::string body = "", Headers headers = {}) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(DoTest, PostSendsBodyAndHeadersAndReadsReply) {
  httptest::Server s;
  std::string got_body, got_type, got_auth, got_conn;
  s.server().Post("/echo", [&](const httplib::Request& r, httplib::Response& w) {
    got_body = r.body;
    got_type = r.get_header_value("Content-Type");
    got_auth = r.get_header_value("Authorization");
    got_conn = r.get_header_value("Connection");
    w.status = 201;
    w.set_header("X-Reply", "yes");
    w.set_content(std::string(200000, 'a'), "text/plain");
  });
  s.Start();
  Request req = Req("POST", s.URL() + "/echo", R"({"a":1})",
                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}});
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body.size(), 200000u);
  EXPECT_FALSE(resp->body_error);
  EXPECT_EQ(got_body, R"({"a":1})");
  EXPECT_EQ(got_type, "application/json");
  EXPECT_EQ(got_auth, "Bearer t");
  EXPECT_EQ(got_conn, "close");
  bool found = false;
  for (auto& [k, v] : resp->headers) found |= (k == "X-Reply" && v == "yes");
  EXPECT_TRUE(found);
}

TEST(DoTest, RedirectIsNotFollowed) {
  httptest::Server s;
  int hits = 0;
  s.server().Get("/a", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/b"); });
  s.server().Get("/b", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  s.Start();
  auto resp = Do(Req("GET", s.URL() + "/a"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(hits, 0);
}

// Connection-level failures carry the phrases callers classify by.
TEST(DoTest, TransportFailureTexts) {
  struct Case {
    const char* name;
    RawMode mode;
    const char* phrase;
  };
  const Case cases[] = {
      {"closed", RawMode::CloseAtOnce, ": EOF"},
      {"reset", RawMode::ResetAtOnce, "connection reset by peer"},
  };
  for (const auto& c : cases) {
    RawServer srv(c.mode);
    auto resp = Do(Req("POST", srv.URL() + "/x", "{}"));
    ASSERT_FALSE(resp) << c.name;
    EXPECT_NE(resp.error().message().find(c.phrase), std::string::npos)
        << c.name << ": " << resp.error().message();
  }
  int port = httptest::RefusedPort();
  auto resp = Do(Req("POST", fmt::format("http://127.0.0.1:{}/x", port)));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(),
            fmt::format("Post \"http://127.0.0.1:{0}/x\": dial tcp 127.0.0.1:{0}: connect: "
                        "connection refused",
                        port));
}

TEST(DoTest, TruncatedBodyIsABodyErrorNotATransportError) {
  RawServer srv(RawMode::TruncatedBody);
  auto resp = Do(Req("POST", srv.URL()));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  ASSERT_TRUE(resp->body_error);
  EXPECT_EQ(resp->body_error->message(), "unexpected EOF");
}

TEST(DoTest, OversizedBodyIsRefused) {
  httptest::Server s;
  s.server().Get("/big", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(std::string(5000, 'x'), "text/plain");
  });
  s.Start();
  Request req = Req("GET", s.URL() + "/big");
  req.max_body_bytes = 4096;
  auto resp = Do(req);
  ASSERT_TRUE(resp);
  ASSERT_TRUE(resp->body_error);
  EXPECT_NE(resp->body_error->message().find("larger than 4096"), std::string::npos);
}

TEST(DoTest, SelfSignedCertificateIsRefused) {
  auto s = httptest::NewTLSServer();
  int hits = 0;
  s->server().Post("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  s->Start();
  auto resp = Do(Req("POST", s->URL() + "/"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("tls: failed to verify certificate"), std::string::npos)
      << resp.error().message();
  EXPECT_EQ(hits, 0);
}

TEST(DoTest, TimeoutIsReported) {
  httptest::Server s;
  s.server().Get("/slow", [](const httplib::Request&, httplib::Response& w) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    w.set_content("late", "text/plain");
  });
  s.Start();
  Request req = Req("GET", s.URL() + "/slow");
  req.total_timeout = std::chrono::milliseconds(300);
  auto resp = Do(req);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("timeout"), std::string::npos) << resp.error().message();
}

// The peer accepts TCP but never answers the TLS hello: the handshake limit,
// not the overall one, ends the attempt.
TEST(DoTest, TLSHandshakeLimitIsSeparate) {
  RawServer srv(RawMode::CloseAtOnce);  // holds each connection ~2 s waiting for a request
  Request req = Req("GET", fmt::format("https://127.0.0.1:{}/", srv.port()));
  req.tls_timeout = std::chrono::milliseconds(300);
  req.total_timeout = std::chrono::milliseconds(10000);
  auto start = std::chrono::steady_clock::now();
  auto resp = Do(req);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("TLS handshake timeout"), std::string::npos)
      << resp.error().message();
  EXPECT_LT(took, std::chrono::milliseconds(1900));
}

TEST(DoTest, ErrorTextsHideCredentialsAndHeaderValues) {
  int port = httptest::RefusedPort();
  auto resp = Do(Req("GET", fmt::format("http://alice:s3cret@127.0.0.1:{}/p", port), "",
                     {{"Authorization", "Bearer topsecret"}}));
  ASSERT_FALSE(resp);
  std::string msg(resp.error().message());
  EXPECT_EQ(msg.find("alice"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;

  auto bad = Do(Req("GET", "http://127.0.0.1:1/", "", {{"X-Token", "topsecret\r\nInjected: 1"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(std::string(bad.error().message()).find("topsecret"), std::string::npos);
}

TEST(URLTest, Redact) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9650/v1/bc/P", "http://127.0.0.1:9650/v1/bc/P"},
      {"https://user:pw@node.example:443/v1?x=1", "https://node.example:443/v1?x=1"},
      {"http://user@host", "http://host"},
      {"http://host/path@not-userinfo", "http://host/path@not-userinfo"},
      {"user:pw@host:1/x", "host:1/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
}

TEST(URLTest, WithQueryReplacesOrRemoves) {
  auto a = WithQuery("http://h:1/v1/bc/P?stale=1", "");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "http://h:1/v1/bc/P");
  auto b = WithQuery("http://h:1/v1?stale=1", "a=b");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "http://h:1/v1?a=b");
  EXPECT_FALSE(WithQuery("http://[::1", ""));
}

}  // namespace
}  // namespace kiv::httpclient
