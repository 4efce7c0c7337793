/*
 * Checks object names as plain strings, without a store or a backend: how they are built, how the
 * version is read back, how they sort and how paths are cleaned. The tables pair an input with its
 * expected result, and a mismatch prints the input or prefix concerned.
 */
#include "database/qebdb/object_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kiv::database::qebdb {
namespace {

// The expected names are written out in full, so a change to the digit count, the suffix order or
// the directory names fails here. The last case cleans "a//b/./c/../" to "a/b" and uses the
// largest version, which fills all 20 digits.
TEST(ObjectKeysTest, Names) {
  struct Case {
    std::string prefix;
    std::string_view dir;
    uint64_t version;
    std::string suffix;
    std::string want;
  };
  const Case cases[] = {
      {"db", incDir, 42, ext(true, true), "db/inc/00000000000000000042.qeb.zst.age"},
      {"db", physDir, 42, physExt(false, false), "db/phys/00000000000000000042.qtar"},
      {"db", snapDir, 7, ext(true, false), "db/snap/00000000000000000007.qeb.zst"},
      {"db", incDir, 7, ext(false, true), "db/inc/00000000000000000007.qeb.age"},
      // The default prefix is the database directory: the key keeps its "/".
      {"/var/lib/x/db", incDir, 1, ext(false, false), "/var/lib/x/db/inc/00000000000000000001.qeb"},
      {"", snapDir, 0, ext(false, false), "snap/00000000000000000000.qeb"},
      {"a//b/./c/../", incDir, 18446744073709551615u, physExt(true, true),
       "a/b/inc/18446744073709551615.qtar.zst.age"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(objectKey(c.prefix, c.dir, c.version, c.suffix), c.want) << c.prefix;
  }
}

// A name that does not parse gives 0, signed numbers included. Larger numbers stop at 2^64 - 1;
// 18446744073709551616 is the smallest value that needs this.
TEST(ObjectKeysTest, VersionFromKey) {
  const std::pair<std::string, uint64_t> cases[] = {
      {"p/inc/00000000000000000042.qeb.zst.age", 42},
      {"p/phys/00000000000000000042.qtar", 42},
      {"p/phys/00000000000000000042.qtar.zst", 42},
      {"00000000000000000009.qeb", 9},
      {"p/inc/00000000000000000042.qeb/", 42},
      {"p/inc/00000000000000000042~3.qeb.zst.age", 42},
      {"p/inc/00000000000000000042~x.qeb", 0},
      {"p/inc/00000000000000000042~.qeb", 0},
      {"p/inc/readme.txt", 0},
      {"p/inc/-5.qeb", 0},
      {"p/inc/+5.qeb", 0},
      {"p/inc/.qeb", 0},
      {"p/inc/99999999999999999999999.qeb", 18446744073709551615u},
      {"p/inc/18446744073709551616.qeb", 18446744073709551615u},
      // Each suffix goes once and in order: ".age" then ".zst".
      {"p/inc/00000000000000000001.zst.age.age", 0},
      {"p/inc/00000000000000000001.qeb.qtar", 0},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(versionFromKey(key), want) << key;
}

// '~' sorts above '.', so "42~1.qeb" follows "42.qeb", while version 43 already differs within the
// digits, before either character is compared.
TEST(ObjectKeysTest, DiscriminatedNamesSortBetweenVersions) {
  const std::string k42 = objectKey("p", incDir, 42, ext(true, true));
  const std::string k43 = objectKey("p", incDir, 43, ext(true, true));
  const std::string d1 = discriminatedKey(k42, 1);
  const std::string d2 = discriminatedKey(k42, 2);
  EXPECT_EQ(d1, "p/inc/00000000000000000042~1.qeb.zst.age");
  for (const auto& k : {d1, d2}) EXPECT_EQ(versionFromKey(k), 42u) << k;
  // Listed out of order, so that the comparison below depends on the sort.
  std::vector<std::string> keys = {k43, d2, k42, d1};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{k42, d1, d2, k43}));
  // The latest snapshot is still the greatest name.
  EXPECT_EQ(*std::max_element(keys.begin(), keys.end()), k43);
}

// The two differ on empty input: cleanPath turns "" into ".", while joinPath returns "" when it
// has nothing to join.
TEST(ObjectKeysTest, CleanAndJoin) {
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},       {"/", "/"},         {"a/b/", "a/b"},        {"/a/../..", "/"},
      {"a/../..", ".."}, {"./a//b/.", "a/b"}, {"/x/./y/../z", "/x/z"}, {"../a", "../a"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(cleanPath(in), want) << in;
  EXPECT_EQ(joinPath({"", "inc"}), "inc");
  EXPECT_EQ(joinPath({"/p/", "inc"}), "/p/inc");
  EXPECT_EQ(joinPath({"", ""}), "");
}

}  // namespace
}  // namespace kiv::database::qebdb
