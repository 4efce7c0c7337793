/*
 * Checks how backend URLs are split, refused and shown. Two tables run raw texts through ParseURL
 * and compare either the parts or the exact error message; the last test compares shown forms as
 * whole strings, so a change in escaping or wording fails here.
 */
#include "vfs/pkg/backend/url.h"

#include <gtest/gtest.h>

namespace kiv::vfs::pkg::backend {
namespace {

TEST(URLTest, Splits) {
  struct Case {
    const char* raw;
    const char* scheme;
    const char* host;
    const char* path;
    const char* region;
    const char* endpoint;
  };
  const Case cases[] = {
      {"s3://bucket", "s3", "bucket", "", "", ""},
      {"S3://bucket/x/y?region=r1&endpoint=http://h:9000", "s3", "bucket", "/x/y", "r1",
       "http://h:9000"},
      {"s3://b/a%20b?endpoint=http%3A%2F%2Fh&region=a+b", "s3", "b", "/a b", "a b", "http://h"},
      {"s3://b//x?region=one&region=two#frag", "s3", "b", "//x", "one", ""},
      {"bucket/path", "", "", "bucket/path", "", ""},
      {"s3://b?bad=%zz&region=r", "s3", "b", "", "r", ""},  // the bad pair is dropped
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.raw);
    ASSERT_TRUE(u) << c.raw << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.raw;
    EXPECT_EQ(u->host, c.host) << c.raw;
    EXPECT_EQ(u->path, c.path) << c.raw;
    EXPECT_EQ(u->Query("region"), c.region) << c.raw;
    EXPECT_EQ(u->Query("endpoint"), c.endpoint) << c.raw;
  }
}

TEST(URLTest, Refuses) {
  // "1a:b/c" fails on its colon because a digit cannot open a scheme, which leaves the text to be
  // read as a path.
  const std::pair<const char*, const char*> cases[] = {
      {"s3://b/\x01", "invalid control character in URL"},
      {"s3://b/%zz", "invalid URL escape \"%zz\""},
      {"s3://b/%4", "invalid URL escape \"%4\""},
      {"://b", "missing protocol scheme"},
      {"s3://b:12a/x", "invalid port \":12a\" after host"},
      {"1a:b/c", "first path segment in URL cannot contain colon"},
  };
  for (const auto& [raw, want] : cases) {
    auto u = ParseURL(raw);
    ASSERT_FALSE(u) << raw;
    EXPECT_EQ(u.error().message(), want) << raw;
  }
}

// Shown forms carry no user information and no query value that might be
// a secret.
TEST(URLTest, ShownFormHidesCredentials) {
  auto u = ParseURL(
      "s3://AKID:TOPSECRET@bucket/p?region=r&secret_key=TOPSECRET&endpoint=http://u:PW@h:9000");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->had_user_info);
  EXPECT_EQ(u->host, "bucket");
  EXPECT_EQ(u->String(),
            "s3://bucket/p?region=r&secret_key=REDACTED&endpoint=http%3A%2F%2Fh%3A9000");
  // The "%zz" makes ParseURL fail, so this text takes the fallback in Redact and loses its whole
  // query. The next one parses and keeps its region.
  EXPECT_EQ(Redact("s3://AKID:TOPSECRET@bucket/%zz?secret=TOPSECRET"), "s3://bucket/%zz");
  EXPECT_EQ(Redact("s3://bucket/x?region=r"), "s3://bucket/x?region=r");
}

}  // namespace
}  // namespace kiv::vfs::pkg::backend
