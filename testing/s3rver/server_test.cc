#include "s3rver/server.h"

#include <gtest/gtest.h>

#include "httpclient/client.h"

namespace kiv::s3rver {
namespace {

// The peer refuses unsigned requests (s3rver alone would serve them), and
// is gone once the Server is.
TEST(S3rverTest, RefusesUnsignedAndStops) {
  auto s = Server::Start();
  ASSERT_TRUE(s) << s.error().message();
  std::string url = (*s)->endpoint() + "/bucket";
  httpclient::Request req;
  req.method = "PUT";
  req.url = url;
  auto r = httpclient::Do(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 403);
  EXPECT_NE(r->body.find("<Code>AccessDenied</Code>"), std::string::npos) << r->body;
  EXPECT_NE((*s)->access_key(), (*s)->secret_key());
  s->reset();
  auto after = httpclient::Do(req);
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().message().find("connection refused"), std::string::npos)
      << after.error().message();
}

}  // namespace
}  // namespace kiv::s3rver
