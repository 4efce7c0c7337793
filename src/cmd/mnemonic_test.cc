/*
 * Drives loadMnemonic through its three sources, using real temporary files, scoped environment
 * variables and a fake KMS server, and compares the mnemonic, its source label and the exact error
 * texts. The tests that load build an Env first, so variables left in the developer's shell cannot
 * choose the source, and pass OnlyGood as the validity check. In the KMS tests the reply is set on
 * the FakeKMS before the load, and the request it received is inspected afterwards. KMSURL is also
 * checked alone, without a server.
 */
#include "cmd/mnemonic.h"

#include <gtest/gtest.h>

#include "cmd/fake_kms.h"
#include "cmd/test_util.h"

namespace kiv::cmd {
namespace {

using testing::FakeKMS;
using testing::ScopedEnv;
using testing::TempDir;

constexpr char kGood[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Compares byte for byte, so one leftover space or newline makes a load fail. A test that succeeds
// on padded input therefore also proves that trimming comes before the check.
bool OnlyGood(std::string_view m) { return m == kGood; }

// All the variables loadMnemonic reads, cleared unless set here.
struct Env {
  ScopedEnv mnemonic, endpoint, token, org, kms_env;
  // The arguments are positional: a nullopt followed by an endpoint and a token is the least that
  // selects the KMS.
  explicit Env(std::optional<std::string> m = std::nullopt,
               std::optional<std::string> ep = std::nullopt,
               std::optional<std::string> tok = std::nullopt,
               std::optional<std::string> o = std::nullopt,
               std::optional<std::string> ke = std::nullopt)
      : mnemonic("KIV_MNEMONIC", m), endpoint("KMS_ENDPOINT", ep), token("KMS_TOKEN", tok),
        org("KMS_ORG", o), kms_env("KMS_ENV", ke) {}
};

// The third argument becomes a path segment and the fourth the query value; swapping them would
// put "default" into the path.
TEST(KMSEscape, URLOfTheSecret) {
  EXPECT_EQ(KMSURL("https://kms.example", "kiv", "mainnet", "default"),
            "https://kms.example/v1/kms/orgs/kiv/secrets/kiv/mainnet/staking/mnemonic?env=default");
}

TEST(LoadMnemonic, FileWinsAndIsTrimmed) {
  TempDir dir;
  std::string path = dir.Write("m.txt", std::string("\n\n   ") + kGood + "  \n\n");
  // OnlyGood would reject this text, so the success below shows that the variable was not
  // consulted once a file was named.
  Env env(std::string("also valid but ignored"));
  auto got = loadMnemonic(path, "devnet", OnlyGood);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->mnemonic.view(), kGood);
  EXPECT_EQ(got->source, "file " + path);
}

TEST(LoadMnemonic, ChosenSourceNeverFallsThrough) {
  TempDir dir;
  FakeKMS kms;
  // The KMS stands ready with a good mnemonic, so a fall-through would make the load succeed and
  // trip ASSERT_FALSE.
  kms.Reply(200, std::string(R"({"secret":{"value":")") + kGood + "\"}}");
  std::string bad_file = dir.Write("bad.txt", "not a mnemonic");
  std::string missing = dir.path() + "/missing.txt";
  struct Case {
    std::string file;
    std::optional<std::string> env_mnemonic;
    std::string want;
  };
  // An empty file name means that no file was given, so the variable decides the third case. "
  // bad words " is not blank after trimming, so it counts as a source and fails there.
  const Case cases[] = {
      {bad_file, std::string(kGood), "file " + bad_file + ": invalid BIP-39 mnemonic"},
      {missing, std::string(kGood),
       "read " + missing + ": open " + missing + ": no such file or directory"},
      {"", std::string("  bad words "), "env KIV_MNEMONIC: invalid BIP-39 mnemonic"},
  };
  for (const auto& c : cases) {
    Env env(c.env_mnemonic, kms.url(), std::string("tok"));
    auto got = loadMnemonic(c.file, "devnet", OnlyGood);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  EXPECT_EQ(kms.requests(), 0);
}

TEST(LoadMnemonic, OversizedFileIsRefusedWithoutReadingItAll) {
  TempDir dir;
  std::string big = dir.Write("big.txt", std::string(kGood));
  // Growing the file pads it with zero bytes to 1,048,577, one byte over 1 MiB. /dev/zero below
  // has no end at all, so a loader that read to end of file would never return.
  std::filesystem::resize_file(big, (size_t{1} << 20) + 1);
  Env env;
  for (const std::string& path : {big, std::string("/dev/zero")}) {
    auto got = loadMnemonic(path, "devnet", OnlyGood);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().message(), "file " + path + ": invalid BIP-39 mnemonic");
  }
}

TEST(LoadMnemonic, EnvSource) {
  Env env(std::string("\t") + kGood + "\n");
  auto got = loadMnemonic("", "devnet", OnlyGood);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->mnemonic.view(), kGood);
  EXPECT_EQ(got->source, "env KIV_MNEMONIC");
}

TEST(LoadMnemonic, NoSource) {
  const std::string want =
      "no mnemonic source: set --mnemonic-file, KIV_MNEMONIC env, or KMS_ENDPOINT+KMS_TOKEN env";
  struct Case {
    std::optional<std::string> mnemonic, endpoint, token;
  };
  // Blank counts as unset: three spaces are no mnemonic, and a blank token does not complete the
  // KMS pair. Had a request been tried, the text would start with "kms fetch: " instead.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::string("   "), std::nullopt, std::nullopt},
      {std::nullopt, std::string("http://127.0.0.1:1"), std::string("  ")},
      {std::nullopt, std::string(" / "), std::string("tok")},  // nothing left of the endpoint
  };
  for (const auto& c : cases) {
    Env env(c.mnemonic, c.endpoint, c.token);
    auto got = loadMnemonic("", "devnet", OnlyGood);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(LoadMnemonic, KMSRequestShape) {
  FakeKMS kms;
  // In a raw string \n stays two characters, a JSON escape, so it becomes a newline during
  // decoding and must be trimmed after that. "other" and "x" are members the decoder has to pass
  // over.
  kms.Reply(200, std::string(R"({"other":1,"secret":{"value":"  )") + kGood + R"( \n","x":null}})");
  Env env(std::nullopt, " " + kms.url() + "/// ", std::string(" s3cr3t-token "),
          std::string("my org/x"), std::string(" a b&c "));
  auto got = loadMnemonic("", "Dev/Net", OnlyGood);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->mnemonic.view(), kGood);
  EXPECT_EQ(got->source, "KMS " + kms.url() + " kiv/Dev/Net/staking[mnemonic]");
  // Path and query escape differently. In the path a space becomes %20 and a slash %2F, so "my
  // org/x" stays one segment; in the query " a b&c " is trimmed, its inner space becomes + and its
  // & becomes %26.
  EXPECT_EQ(kms.target(),
            "/v1/kms/orgs/my%20org%2Fx/secrets/kiv/Dev%2FNet/staking/mnemonic?env=a+b%26c");
  EXPECT_EQ(kms.auth(), "Bearer s3cr3t-token");
}

TEST(LoadMnemonic, KMSDefaults) {
  FakeKMS kms;
  kms.Reply(200, std::string(R"({"secret":{"value":")") + kGood + "\"}}");
  Env env(std::nullopt, kms.url(), std::string("t"));
  ASSERT_TRUE(loadMnemonic("", "mainnet", OnlyGood).has_value());
  EXPECT_EQ(kms.target(), "/v1/kms/orgs/kiv/secrets/kiv/mainnet/staking/mnemonic?env=default");
}

TEST(LoadMnemonic, KMSFailures) {
  FakeKMS kms;
  struct Case {
    int status;
    std::string body;
    std::string location;
    std::string want;
  };
  // An empty body leaves the text ending in "500: ". A missing, null or blank value counts as
  // empty, while one of the wrong type is a decode error. The 400,000 nested brackets must end in
  // an ordinary error, not in an exhausted stack. "wrong words" is fetched successfully and fails
  // at the validity check, hence its different prefix.
  const Case cases[] = {
      {403, "  forbidden: bad token \n", "", "kms fetch: kms http 403: forbidden: bad token"},
      {500, "", "", "kms fetch: kms http 500: "},
      {200, R"({"secret":{}})", "", "kms fetch: kms returned an empty mnemonic"},
      {200, R"({"secret":{"value":"  "}})", "", "kms fetch: kms returned an empty mnemonic"},
      {200, R"({})", "", "kms fetch: kms returned an empty mnemonic"},
      {200, R"({"secret":null})", "", "kms fetch: kms returned an empty mnemonic"},
      {200, R"({"secret":{"value":7}})", "", "kms fetch: decode kms response: \"secret.value\" is not a string"},
      {200, R"({"secret":"x"})", "", "kms fetch: decode kms response: \"secret\" is not an object"},
      {200, R"([1])", "", "kms fetch: decode kms response: the reply is not an object"},
      {200, "{not json", "", "kms fetch: decode kms response: invalid JSON"},
      {200, "{\"secret\":" + std::string(400000, '[') + std::string(400000, ']') + "}", "",
       "kms fetch: decode kms response: \"secret\" is not an object"},
      {200, R"({"secret":{"value":"wrong words"}})", "", "kms-returned mnemonic: invalid BIP-39 mnemonic"},
      // A redirect is answered, not followed: the token stays with this host.
      {302, "moved", "http://127.0.0.1:1/elsewhere", "kms fetch: kms http 302: moved"},
  };
  for (const auto& c : cases) {
    kms.Reply(c.status, c.body, c.location);
    Env env(std::nullopt, kms.url(), std::string("secret-token"));
    // One server answers all the cases, so its count is compared as a difference; exactly one more
    // means that a failure is not retried.
    int before = kms.requests();
    auto got = loadMnemonic("", "devnet", OnlyGood);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().message().find("secret-token"), std::string_view::npos);
    EXPECT_EQ(kms.requests(), before + 1);
  }
  Env env(std::nullopt, kms.url(), std::string("t"));
  kms.Reply(200, R"({})");
  auto got = loadMnemonic("", "devnet", OnlyGood);
  ASSERT_FALSE(got.has_value());
  // Equal text would not prove identity: this checks that the sentinel can still be found under
  // the "kms fetch: " prefix.
  EXPECT_TRUE(Is(got.error(), errKMSEmptyMnemonic));
}

TEST(LoadMnemonic, KMSUnreachable) {
  Env env(std::nullopt, std::string("http://127.0.0.1:1"), std::string("very-secret"));
  auto got = loadMnemonic("", "devnet", OnlyGood);
  ASSERT_FALSE(got.has_value());
  std::string_view msg = got.error().message();
  EXPECT_TRUE(msg.starts_with("kms fetch: ")) << msg;
  EXPECT_NE(msg.find("connection refused"), std::string_view::npos) << msg;
  EXPECT_EQ(msg.find("very-secret"), std::string_view::npos);
}

}  // namespace
}  // namespace kiv::cmd
