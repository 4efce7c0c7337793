/*
 * Checks version parsing down to the exact error texts, the catalogues of both version packages,
 * and the cached text of a version. The catalogue tests do not call Init, so start-up must have
 * filled the globals before they run. Their expected current versions also assume that no build
 * setting overrides the defaults.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include "node/version/version.h"

namespace kiv::version {
namespace {

TEST(Parse, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    Numbers want;
    const Sentinel* is;     // category of the error, if any
    std::string_view text;  // exact error text
  };
  // Rows with a null `is` are failures inside a number, where only the text is compared. The last
  // row is the smallest int64_t, whose magnitude has no positive counterpart.
  const Case cases[] = {
      {"v1.2.3", true, {1, 2, 3}, nullptr, ""},
      {"v-1.0.0", true, {-1, 0, 0}, nullptr, ""},
      {"v+4.05.6", true, {4, 5, 6}, nullptr, ""},
      {"1.2.3", false, {}, &errMissingVersionPrefix, "missing required version prefix: \"1.2.3\""},
      {"", false, {}, &errMissingVersionPrefix, "missing required version prefix: \"\""},
      {"x\"\n", false, {}, &errMissingVersionPrefix, "missing required version prefix: \"x\\\"\\n\""},
      {"v1.2", false, {}, &errMissingVersions, "missing version numbers: expected 3 only got 2"},
      {"v", false, {}, &errMissingVersions, "missing version numbers: expected 3 only got 1"},
      {"v1.2.3.4", false, {}, nullptr,
       "failed to parse 1.2.3.4 as a version: strconv.Atoi: parsing \"3.4\": invalid syntax"},
      {"v1..3", false, {}, nullptr,
       "failed to parse 1..3 as a version: strconv.Atoi: parsing \"\": invalid syntax"},
      {"v1.2.99999999999999999999", false, {}, nullptr,
       "failed to parse 1.2.99999999999999999999 as a version: strconv.Atoi: parsing "
       "\"99999999999999999999\": value out of range"},
      {"v-9223372036854775808.0.0", true, {INT64_MIN, 0, 0}, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Parse(c.in);
    // Stops the whole test on a mismatch, since reading the value or error of the wrong kind of
    // result would be invalid.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->Major, c.want.major);
      EXPECT_EQ(got->Minor, c.want.minor);
      EXPECT_EQ(got->Patch, c.want.patch);
      continue;
    }
    EXPECT_EQ(got.error().message(), c.text);
    if (c.is != nullptr) {
      EXPECT_TRUE(Is(got.error(), *c.is));
    }
  }
}

TEST(Parse, EachPackageKeepsItsOwnErrors) {
  auto mine = Parse("1.2.3");
  auto node = kiv::node::version::Parse("1.2.3");
  ASSERT_FALSE(mine);
  ASSERT_FALSE(node);
  EXPECT_TRUE(Is(mine.error(), errMissingVersionPrefix));
  EXPECT_FALSE(Is(mine.error(), kiv::node::version::errMissingVersionPrefix));
  EXPECT_TRUE(Is(node.error(), kiv::node::version::errMissingVersionPrefix));
}

// Copies each text, because String returns a view into storage owned by the version.
std::vector<std::string> Texts(const std::vector<Semantic>& l) {
  std::vector<std::string> out;
  for (const auto& s : l) out.emplace_back(s.String());
  return out;
}

TEST(Catalogue, CurrentAndCompatibility) {
  EXPECT_EQ(CurrentApp.Name, "kivd");
  EXPECT_EQ(Current, Semantic(1, 22, 75));
  EXPECT_EQ(CurrentApp.String(), "kivd/1.22.75");
  // Protocols 16 to 42 are 27 numbers, and leaving out 32 gives 26. With the membership loop
  // below, the size proves that no other key is present.
  ASSERT_EQ(RPCChainVMProtocolCompatibility.size(), 26u);
  EXPECT_FALSE(RPCChainVMProtocolCompatibility.contains(32));
  for (unsigned p = 16; p <= 42; ++p) {
    if (p != 32) {
      EXPECT_TRUE(RPCChainVMProtocolCompatibility.contains(p)) << p;
    }
  }
  EXPECT_EQ(Texts(RPCChainVMProtocolCompatibility.at(42)),
            (std::vector<std::string>{"v1.13.3", "v1.20.1", "v1.21.0", "v1.22.19", "v1.22.20",
                                      "v1.22.35", "v1.22.67", "v1.22.75"}));
  EXPECT_EQ(Texts(RPCChainVMProtocolCompatibility.at(35)).back(), "v1.13.3");
  EXPECT_EQ(Texts(RPCChainVMProtocolCompatibility.at(24)),
            (std::vector<std::string>{"v1.9.10", "v1.9.11", "v1.9.12", "v1.9.14", "v1.9.15", "v1.9.16"}));
  EXPECT_EQ(Texts(RPCChainVMProtocolCompatibility.at(16)).size(), 7u);
}

TEST(Catalogue, NodePackage) {
  namespace nv = kiv::node::version;
  EXPECT_EQ(nv::CurrentApp.Name, "kivd");
  EXPECT_EQ(nv::Current, Semantic(1, 36, 28));
  ASSERT_EQ(nv::RPCChainVMProtocolCompatibility.size(), 26u);
  auto l42 = Texts(nv::RPCChainVMProtocolCompatibility.at(42));
  ASSERT_EQ(l42.size(), 73u);
  // Index 7 is the eighth entry, the position where this package's own list for 42 ends; the node
  // list continues past it.
  EXPECT_EQ(l42[7], "v1.22.75");
  EXPECT_EQ(l42[8], "v1.23.16");
  EXPECT_EQ(l42.back(), "v1.36.10");
  // Every other list is the same as version/'s.
  for (const auto& [p, l] : RPCChainVMProtocolCompatibility) {
    if (p != 42) {
      EXPECT_EQ(Texts(nv::RPCChainVMProtocolCompatibility.at(p)), Texts(l)) << p;
    }
  }
}

TEST(Semantic, TextCacheFollowsAssignment) {
  Semantic a(1, 2, 3);
  // This call fills the cache, so the check after the assignment would still see "v1.2.3" if
  // assigning kept the old text.
  EXPECT_EQ(a.String(), "v1.2.3");
  a = Semantic(4, 5, 6);
  EXPECT_EQ(a.String(), "v4.5.6");
  // A copy starts with an empty cache and formats its own text, sharing no pointer with `a`.
  Semantic b = a;
  EXPECT_EQ(b.String(), "v4.5.6");
}

}  // namespace
}  // namespace kiv::version
