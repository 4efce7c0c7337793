/*
 * Checks lookup and replacement in the type registry, using creators that fail with a known text
 * so that the error tells which one ran. The type names are particular to these tests because the
 * registry is shared by the whole process.
 */
#include "database/manager/manager.h"

#include <gtest/gtest.h>

namespace kiv::database::manager {
namespace {

// The creator also stores the namespace it was given in `seen_ns`, unless that is null, to prove
// that the config reaches it.
DatabaseCreator Failing(std::string text, std::string* seen_ns) {
  return [text, seen_ns](std::string_view, const Config& c, metric::Registerer*)
             -> Result<std::shared_ptr<Database>> {
    if (seen_ns) *seen_ns = c.Namespace;
    return Fail(Error::New(text));
  };
}

TEST(ManagerTest, LookupFindsTheRegisteredCreator) {
  std::string ns;
  RegisterDatabaseType("testdb-lookup", Failing("first", &ns));
  auto c = LookupDatabaseType("testdb-lookup");
  ASSERT_TRUE(c);
  Config cfg;
  cfg.Namespace = "ns1";
  auto r = c("/tmp/x", cfg, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "first");
  EXPECT_EQ(ns, "ns1");
  EXPECT_FALSE(LookupDatabaseType("testdb-absent"));
}

TEST(ManagerTest, SecondRegistrationReplacesTheFirst) {
  RegisterDatabaseType("testdb-again", Failing("first", nullptr));
  RegisterDatabaseType("testdb-again", Failing("second", nullptr));
  auto r = LookupDatabaseType("testdb-again")("p", Config{}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "second");
}

}  // namespace
}  // namespace kiv::database::manager
