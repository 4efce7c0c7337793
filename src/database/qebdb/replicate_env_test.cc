/*
 * Checks the environment parsers and the age key handling through lookups built from in-memory
 * maps, so the process environment plays no part. The parsers are driven by tables of inputs and
 * wanted results. The identity tests work on real files in a temporary directory and follow a key
 * from its creation through reading back to the recipient derived from it. Log output is captured,
 * both to find the expected lines and to see that no secret key text gets into them.
 */
#include "database/qebdb/replicate_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "age/hybrid.h"
#include "age/x25519.h"
#include "age/xwing.h"
#include "database/qebdb/blob.h"
#include "database/qebdb/testutil_test.h"

namespace kiv::database::qebdb {
namespace {

using testing::MapEnv;

using testing::Entries;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ReplicateEnvTest, Numbers) {
  // Parsing is all or nothing: "1h", " 7" and "7 " give 0, not 7. A negative number and one too
  // large for 64 bits also count as unset, while the largest int64_t still passes.
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},  {"7", 7},   {"+7", 7},    {"0", 0},  {"-5", 0},          {"1h", 0},
      {" 7", 0}, {"7 ", 0}, {"+-7", 0},   {"0x10", 0}, {"99999999999999999999", 0},
      {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& [text, want] : cases) {
    auto env = MapEnv({{"N", text}});
    EXPECT_EQ(envInt(env, "N"), want) << text;
    // Nanoseconds in 64 bits hold at most 9223372036 whole seconds, so the largest int64_t input
    // must be capped there instead of overflowing. The smaller inputs pass through the min
    // unchanged.
    EXPECT_EQ(envSeconds(env, "N"),
              std::chrono::seconds(std::min<int64_t>(want, 9223372036)))
        << text;
  }
  EXPECT_EQ(envOr(MapEnv({}), "B", "replicate"), "replicate");
  EXPECT_EQ(envOr(MapEnv({{"B", "mine"}}), "B", "replicate"), "mine");
}

TEST(ReplicateEnvTest, Endpoints) {
  struct Case {
    std::string in;
    bool tls;
    std::string want;
  };
  const Case cases[] = {
      {"minio:9000", false, "http://minio:9000"},
      {"minio:9000", true, "https://minio:9000"},
      {"http://minio:9000", true, "http://minio:9000"},
      {"https://s3.example", false, "https://s3.example"},
      // The scheme is compared exactly: capitals are no scheme.
      {"HTTPS://s3.example", false, "http://HTTPS://s3.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeS3Endpoint(c.in, c.tls), c.want) << c.in;
}

TEST(ReplicateEnvTest, ShouldBackup) {
  struct Case {
    std::map<std::string, std::string> env;
    bool want;
  };
  // The ordinal is matched with its dash: "node-10" ends in "0" but not in "-0", so it does not
  // back up for ordinal 0. Only the exact word "false" switches the backup off, and it does so
  // even for a pod whose ordinal matches.
  const Case cases[] = {
      {{}, true},
      {{{"REPLICATE_BACKUP", "false"}}, false},
      {{{"REPLICATE_BACKUP", "FALSE"}}, true},
      {{{"REPLICATE_SOURCE_ORDINAL", "0"}, {"POD_NAME", "node-0"}}, true},
      {{{"REPLICATE_SOURCE_ORDINAL", "0"}, {"POD_NAME", "node-1"}}, false},
      {{{"REPLICATE_SOURCE_ORDINAL", "0"}, {"POD_NAME", "node-10"}}, false},
      {{{"REPLICATE_SOURCE_ORDINAL", "0"}, {"POD_NAME", "node"}}, true},
      {{{"REPLICATE_SOURCE_ORDINAL", "2"}, {"POD_NAME", "a-b-2"}}, true},
      {{{"REPLICATE_SOURCE_ORDINAL", "0"}, {"POD_NAME", "node-0"}, {"REPLICATE_BACKUP", "false"}},
       false},
  };
  for (const auto& c : cases) {
    // The name is looked up only when the row has one, since at() throws for a missing key.
    EXPECT_EQ(shouldBackup(MapEnv(c.env)), c.want) << (c.env.contains("POD_NAME") ? c.env.at("POD_NAME") : "");
  }
}

TEST(ReplicateEnvTest, PrefixPerDatabase) {
  // Empty and "." segments do not count. In the row with chainData twice, a match at the first one
  // would take "chainData" and "Q" as A and B and find "R" where "db" must stand; the second one
  // fits and gives R.
  const std::pair<std::string, std::string> keys[] = {
      {"/data/chainData/A/B/db", "B"},
      {"/data/chainData/A/B/db/x", "B"},
      {"/data/chainData/A/B", "B"},  // no "db" after: last segment
      {"/data/chainData/A/B/", "B"},
      {"/srv/db/main", "base-main"},
      {"/srv/x/db", "base"},
      {"/srv/my.store", "my_store"},
      {"/srv//chainData/./A/C/db", "C"},
      {"relative/chainData/A/C/db", "C"},
      {"/x/chainData/chainData/Q/R/db", "R"},
  };
  for (const auto& [path, want] : keys) EXPECT_EQ(dbReplicationKey(path), want) << path;

  struct Case {
    std::map<std::string, std::string> env;
    std::string dir;
    std::string want;
  };
  // Without REPLICATE_AUTO_ON_OPEN the configured path is the whole prefix. With it, two databases
  // sharing the path P are kept apart as P/B and P/C. The last row has no configured path, so the
  // directory itself is extended: "/n/x/db" becomes "/n/x/db/base".
  const Case cases[] = {
      {{}, "/data/db", "/data/db"},
      {{{"REPLICATE_S3_PATH", "P"}}, "/data/chainData/A/B/db", "P"},
      {{{"REPLICATE_S3_PATH", "P"}, {"REPLICATE_AUTO_ON_OPEN", "1"}}, "/n/chainData/A/B/db", "P/B"},
      {{{"REPLICATE_S3_PATH", "P"}, {"REPLICATE_AUTO_ON_OPEN", "1"}}, "/n/chainData/A/C/db", "P/C"},
      {{{"REPLICATE_S3_PATH", "P"}, {"REPLICATE_AUTO_ON_OPEN", "1"}}, "/n/db/main", "P/base-main"},
      {{{"REPLICATE_S3_PATH", "P"}, {"REPLICATE_AUTO_ON_OPEN", "1"}}, "/n/x/db", "P/base"},
      {{{"REPLICATE_AUTO_ON_OPEN", "1"}}, "/n/x/db", "/n/x/db/base"},
  };
  for (const auto& c : cases) EXPECT_EQ(replicationPath(MapEnv(c.env), c.dir), c.want) << c.dir;
}

// What one identity encrypts to, it decrypts.
void ExpectPair(const std::shared_ptr<age::Identity>& id) {
  auto r = recipientFor(id);
  // A failed ASSERT leaves only this helper, so the calling test still goes on to its next
  // identity kind.
  ASSERT_TRUE(r);
  std::vector<uint8_t> buf;
  auto l = blobLayers::Open(buf, r, false);
  ASSERT_TRUE(l);
  ASSERT_TRUE((*l)->top().Write(std::vector<uint8_t>{1, 2, 3}));
  // The age format marks its final chunk, so the encryption has to be closed before the buffer can
  // be decrypted as a whole.
  ASSERT_TRUE((*l)->closeEncryption());
  auto plain = ageDecrypt(buf, id);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ReplicateEnvTest, RecipientForEveryKind) {
  ExpectPair(*age::GenerateX25519Identity());
  ExpectPair(*age::GenerateXWingIdentity());
  ExpectPair(*age::GenerateHybridIdentity());
  EXPECT_FALSE(recipientFor(nullptr));
}

TEST(ReplicateEnvTest, KeyFileIsCreatedOnceAndRead) {
  TempDir t;
  const std::string path = t / "age.key";
  // Has to exist before the key is made, because the checks below look for the lines logged during
  // creation.
  LogCapture logs;
  auto made = loadOrCreatePQKey(path);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->starts_with("AGE-SECRET-KEY-PQ-1"));
  // The file ends in a newline that the returned identity text does not have.
  EXPECT_EQ(ReadFile(path), *made + "\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((path + ".pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string pub = ReadFile(path + ".pub");
  EXPECT_TRUE(pub.starts_with("age1pq1")) << pub;
  // No temporary file stays behind; the secret is never logged.
  EXPECT_EQ(Entries(t.path()), (std::vector<std::string>{"age.key", "age.key.pub"}));
  EXPECT_TRUE(logs.Has("generated post-quantum key")) << logs.text();
  // The last character of the .pub text is its newline, cut off here because the log is searched
  // for the recipient alone.
  EXPECT_TRUE(logs.Has(pub.substr(0, pub.size() - 1)));
  EXPECT_FALSE(logs.Has("AGE-SECRET-KEY"));

  // Read back, with white space around it.
  WriteFile(path, "\n  " + *made + " \n\n");
  // A file that exists is read and trimmed, not replaced: a new key here would make everything
  // encrypted to the old one unreadable.
  EXPECT_EQ(*loadOrCreatePQKey(path), *made);
  auto id = resolveReplicationIdentity(MapEnv({{"REPLICATE_AGE_KEY_FILE", path}}));
  ASSERT_TRUE(id && *id);
  EXPECT_TRUE(std::dynamic_pointer_cast<age::HybridIdentity>(*id));
  // The recipient derived from the identity read back must be the one written next to the key at
  // creation. An identity without a recipient compares as "", which cannot equal the .pub text.
  EXPECT_EQ(recipientFor(*id) ? std::dynamic_pointer_cast<age::HybridRecipient>(recipientFor(*id))->String() + "\n" : "", pub);
}

TEST(ReplicateEnvTest, OpenersRacingForTheKeyFileShareOneKey) {
  TempDir t;
  LogCapture logs;
  // Each round uses a new path, so both threads start with no key file; several rounds give the
  // scheduler more chances to interleave them differently.
  for (int round = 0; round < 8; ++round) {
    const std::string path = t / ("k" + std::to_string(round));
    std::string a, b;
    // The two fallback texts differ on purpose: if both calls failed, equal texts would let the
    // comparison of a and b pass.
    std::thread ta([&] { a = loadOrCreatePQKey(path).value_or("fail a"); });
    std::thread tb([&] { b = loadOrCreatePQKey(path).value_or("fail b"); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, b);
    // Both callers must hold the key that is on disk, so the one that lost the race has to drop
    // its own key and read the winner's.
    EXPECT_EQ(ReadFile(path), a + "\n");
  }
  for (const auto& name : Entries(t.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(ReplicateEnvTest, ConfiguredIdentityMustBeUsable) {
  TempDir t;
  WriteFile(t / "empty.key", " \n");
  // A directory in place of the key file exists, so no key is created there, yet it cannot be read
  // as a file.
  std::filesystem::create_directory(t / "dir.key");
  auto x = *age::GenerateX25519Identity();
  // `ok` is whether the call succeeds, `some` whether it then yields an identity. Nothing
  // configured is a success without one, which differs from a configured identity that fails.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool ok;
    bool some;
    std::string warning;
  };
  // In the row where the text wins, the key file names the directory that cannot be read, so the
  // call would fail if the file were consulted at all.
  const Case cases[] = {
      {"none", {}, true, false, ""},
      {"text", {{"REPLICATE_AGE_IDENTITY", x->String()}}, true, true, ""},
      {"text wins over file", {{"REPLICATE_AGE_IDENTITY", x->String()}, {"REPLICATE_AGE_KEY_FILE", t / "dir.key"}}, true, true, ""},
      {"garbage text", {{"REPLICATE_AGE_IDENTITY", "AGE-SECRET-KEY-1NOTAKEY"}}, false, false,
       "[qebdb] replicate: parse age identity: "},
      {"comments only", {{"REPLICATE_AGE_IDENTITY", "# nothing\n"}}, false, false,
       "[qebdb] replicate: parse age identity: "},
      {"empty key file", {{"REPLICATE_AGE_KEY_FILE", t / "empty.key"}}, false, false,
       "[qebdb] replicate: PQ key file " + (t / "empty.key") + ": key file is empty"},
      {"unreadable key file", {{"REPLICATE_AGE_KEY_FILE", t / "dir.key"}}, false, false,
       "[qebdb] replicate: PQ key file " + (t / "dir.key") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so a warning from an earlier row cannot satisfy this one.
    LogCapture logs;
    auto id = resolveReplicationIdentity(MapEnv(c.env));
    EXPECT_EQ(id.has_value(), c.ok);
    if (id) {
      EXPECT_EQ(*id != nullptr, c.some);
    }
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.Has(c.warning)) << logs.text();
    }
    // The garbage row's value starts with this prefix, so the check also catches a parse error
    // that quotes the configured text.
    EXPECT_FALSE(logs.Has("AGE-SECRET-KEY-1"));
  }
}

}  // namespace
}  // namespace kiv::database::qebdb
