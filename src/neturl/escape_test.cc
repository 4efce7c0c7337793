/*
 * Compares both encoders with exact strings, covering kept characters, reserved ones and bytes
 * outside ASCII.
 */
#include "neturl/escape.h"

#include <gtest/gtest.h>

namespace kiv::neturl {
namespace {

TEST(Escape, PathSegmentAndQuery) {
  EXPECT_EQ(PathSegmentEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(PathSegmentEscape("a b/c?d;e,f"), "a%20b%2Fc%3Fd%3Be%2Cf");
  EXPECT_EQ(PathSegmentEscape("$&+:=@"), "$&+:=@");
  // The two-byte UTF-8 character yields two escapes, one per byte.
  EXPECT_EQ(PathSegmentEscape("..%#\xc3\xa9"), "..%25%23%C3%A9");
  // A literal plus becomes %2B, which keeps it distinct from an encoded blank.
  EXPECT_EQ(QueryEscape("a b&c=d/e+f"), "a+b%26c%3Dd%2Fe%2Bf");
  EXPECT_EQ(QueryEscape("http://[::1]:9000"), "http%3A%2F%2F%5B%3A%3A1%5D%3A9000");
}

}  // namespace
}  // namespace kiv::neturl
