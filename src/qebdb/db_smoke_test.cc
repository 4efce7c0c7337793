/*
 * Stores a one-byte and a 1000-byte value, reads both back, then closes and reopens the directory
 * to check that both survive and that no other keys appear.
 */
#include "qebdb/db_test_helpers.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

TEST(Smoke, PutGetReopen) {
  TempDir dir;
  {
    auto db = MustOpen(StoreOptions(dir.path()));
    ASSERT_TRUE(Put(*db, "a", "1"));
    ASSERT_TRUE(Put(*db, "b", std::string(1000, 'x')));
    EXPECT_EQ(GetText(*db, "a"), "1");
    EXPECT_EQ(GetText(*db, "b"), std::string(1000, 'x'));
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(StoreOptions(dir.path()));
  EXPECT_EQ(GetText(*db, "a"), "1");
  EXPECT_EQ(GetText(*db, "b"), std::string(1000, 'x'));
  EXPECT_EQ(Contents(*db).size(), 2u);
}

}  // namespace
}  // namespace kiv::qebdb
