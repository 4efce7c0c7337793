/*
 * Feeds literal XML to ParseListPage and ParseErrorBody and checks the structs or errors that come
 * back. No server is involved.
 */
#include "vfs/pkg/backend/s3/listing.h"

#include <gtest/gtest.h>

namespace kiv::vfs::pkg::backend::s3 {
namespace {

TEST(ListingTest, Page) {
  auto p = ParseListPage(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>b</Name><IsTruncated>true</IsTruncated>"
      "<Contents><Key>a&amp;b</Key><Size>1</Size></Contents>"
      "<Contents><Size>2</Size></Contents>"
      "<Contents><Key>z</Key></Contents>"
      "<NextContinuationToken>tok/+=</NextContinuationToken></ListBucketResult>");
  ASSERT_TRUE(p) << p.error().message();
  // The entity in the first key is decoded, and the Contents element without a Key still takes its
  // place as "", so three elements give three entries.
  EXPECT_EQ(p->keys, (std::vector<std::string>{"a&b", "", "z"}));
  EXPECT_TRUE(p->truncated);
  EXPECT_EQ(p->next_token, "tok/+=");

  auto last = ParseListPage("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->keys.empty());
  EXPECT_EQ(last->next_token, "");
}

TEST(ListingTest, BadPages) {
  // Each second string is the start of the expected message, not all of it, so parser details such
  // as the offset stay out of the test.
  const std::pair<const char*, const char*> cases[] = {
      {"<Error><Code>X</Code></Error>", "unexpected root element \"Error\""},
      {"<ListBucketResult><Contents>", "malformed XML at offset"},
      {"", "malformed XML"},
      {"<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>",
       "IsTruncated is \"maybe\""},
  };
  for (const auto& [xml, want] : cases) {
    auto p = ParseListPage(xml);
    ASSERT_FALSE(p) << xml;
    EXPECT_TRUE(std::string(p.error().message()).starts_with(want)) << p.error().message();
  }
}

TEST(ListingTest, ErrorDocument) {
  auto e = ParseErrorBody(
      "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code>"
      "<Message>line\none</Message><Key>k</Key></Error>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "NoSuchKey");
  EXPECT_EQ(e->message, "line one");  // control characters blanked
  // There is no Code here, yet the result is present with an empty code. The 5000-byte message is
  // cut to 512.
  auto long_msg = ParseErrorBody("<Error><Message>" + std::string(5000, 'm') + "</Message></Error>");
  ASSERT_TRUE(long_msg);
  EXPECT_EQ(long_msg->message.size(), 512u);
  // This is well-formed XML and fails only on its root name, whereas the next input has no
  // element.
  EXPECT_FALSE(ParseErrorBody("<html>Bad Gateway</html>"));
  EXPECT_FALSE(ParseErrorBody("not xml"));
}

}  // namespace
}  // namespace kiv::vfs::pkg::backend::s3
