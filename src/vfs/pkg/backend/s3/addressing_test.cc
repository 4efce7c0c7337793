/*
 * Checks the encodings, the URL shapes with and without a custom endpoint, and the exact messages
 * for refused endpoints. The expected values are full strings, so a change in escaping, order or
 * slashes shows up here.
 */
#include "vfs/pkg/backend/s3/addressing.h"

#include <gtest/gtest.h>

namespace kiv::vfs::pkg::backend::s3 {
namespace {

TEST(AddressingTest, Encodings) {
  // The last character is two UTF-8 bytes, and each gets its own escape.
  EXPECT_EQ(UriEncode("a b+c=d/e~f_g.h-i\xc3\xbc", true), "a%20b%2Bc%3Dd/e~f_g.h-i%C3%BC");
  EXPECT_EQ(UriEncode("x/y", false), "x%2Fy");
  // Sorted by encoded name; empty values keep their "=".
  EXPECT_EQ(CanonicalQuery({{"prefix", "x y/"}, {"list-type", "2"}, {"continuation-token", "a+b="},
                            {"empty", ""}}),
            "continuation-token=a%2Bb%3D&empty=&list-type=2&prefix=x%20y%2F");
}

TEST(AddressingTest, URLs) {
  // The trailing slash of the base path must not turn into a double slash before the bucket.
  auto e = ParseEndpoint("http://127.0.0.1:9000/base/");
  // Must stop the test on failure, because the result is dereferenced next.
  ASSERT_TRUE(e) << e.error().message();
  Addressing path_style("r1", *e);
  EXPECT_EQ(path_style.ObjectURL("my-bucket", "a b/c"), "http://127.0.0.1:9000/base/my-bucket/a%20b/c");
  EXPECT_EQ(path_style.BucketURL("my-bucket", "list-type=2"),
            "http://127.0.0.1:9000/base/my-bucket?list-type=2");

  Addressing aws("eu-west-1", std::nullopt);
  EXPECT_EQ(aws.ObjectURL("my-bucket", "k"), "https://my-bucket.s3.eu-west-1.amazonaws.com/k");
  EXPECT_EQ(aws.BucketURL("my-bucket", ""), "https://my-bucket.s3.eu-west-1.amazonaws.com/");
  // Dots or capitals keep the bucket in the path.
  EXPECT_EQ(aws.ObjectURL("my.bucket", "k"), "https://s3.eu-west-1.amazonaws.com/my.bucket/k");
  // The capitals and the underscore each rule out a host label, yet the path needs no escapes for
  // them.
  EXPECT_EQ(aws.BucketURL("Old_Bucket", ""), "https://s3.eu-west-1.amazonaws.com/Old_Bucket");
}

TEST(AddressingTest, EndpointRefusals) {
  // Each pair holds an address and its full error text. The order of checks matters: "h:9000" is
  // refused for its scheme before its host is looked at.
  const std::pair<const char*, const char*> cases[] = {
      {"http://AKID:SECRET@h:9000", "endpoint must not carry user information"},
      {"ftp://h", "endpoint must be an http or https URL"},
      {"h:9000", "endpoint must be an http or https URL"},
      {"http://h/?x=1", "endpoint must not carry a query or fragment"},
      {"http:///x", "endpoint has no host"},
      {"http://h%20x", "endpoint: invalid URL escape \"%20\""},
      {"http://h!x", "endpoint host has invalid characters"},
      {"http://[::1", "endpoint host has invalid characters"},
      {"http://[::1]x", "endpoint host has invalid characters"},
      {"http://h[1]", "endpoint host has invalid characters"},
  };
  for (const char* ok : {"http://[::1]:9000", "https://[fe80::1]"}) EXPECT_TRUE(ParseEndpoint(ok)) << ok;
  for (const auto& [text, want] : cases) {
    auto e = ParseEndpoint(text);
    // Stops on an accepted address, since reading the error below needs a failed result.
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().message(), want) << text;
  }
}

}  // namespace
}  // namespace kiv::vfs::pkg::backend::s3
