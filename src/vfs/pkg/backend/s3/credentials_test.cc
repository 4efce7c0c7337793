/*
 * Runs LoadDefaultConfig against a throwaway home directory and a made-up set of environment
 * variables, so results do not depend on the machine's own settings. Tests write credentials and
 * config files under .aws, adjust vars_, and call Load, which hands the loader an Environment
 * built from that map. They check which source wins for keys and region, that finding nothing is a
 * success, and that failure messages name the problem without quoting a secret.
 */
#include "vfs/pkg/backend/s3/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "vfs/pkg/backend/s3/config.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

namespace fs = std::filesystem;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so tmpl holds the real directory name only
    // after the call, and dir_ must be set after it.
    std::string tmpl = (fs::temp_directory_path() / "kiv-creds-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / ".aws");
    // HOME is the only variable set by default. It leads the loader to the files that Write puts
    // in .aws.
    vars_["HOME"] = dir_.string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / ".aws" / name, std::ios::binary) << text;
  }
  // The lambda captures a copy of vars_, so an Environment is a snapshot: later changes to the map
  // do not reach it. A name missing from the map gives nullopt, which is distinct from a variable
  // set to "".
  Environment Env() const {
    return [vars = vars_](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  Result<Config> Load(std::string region = "") {
    LoadOptions o;
    o.region = std::move(region);
    return LoadDefaultConfig(o, Env());
  }

  fs::path dir_;
  std::map<std::string, std::string> vars_;
};

// Covers several spellings at once: mixed-case setting names, "=" with and without spaces, a
// trailing comment, and a nested "s3" block whose indented line must not break parsing of the work
// profile.
constexpr char kFiles[] =
    "# shared credentials\n"
    "[default]\n"
    "aws_access_key_id = AKDEFAULT\n"
    "aws_secret_access_key = SKDEFAULT ; inline comment\n"
    "\n"
    "[work]\n"
    "AWS_Access_Key_Id=AKWORK\n"
    "aws_secret_access_key=SKWORK\n"
    "aws_session_token=TOKWORK\n"
    "s3 =\n"
    "  max_concurrent_requests = 20\n";

TEST_F(CredentialsTest, ChainOrder) {
  Write("credentials", kFiles);
  Write("config", "[profile cfgonly]\naws_access_key_id=AKCFG\naws_secret_access_key=SKCFG\n"
                  "region = eu-west-3\n[default]\nregion = ap-south-1\n");
  struct Case {
    std::map<std::string, std::string> env;
    const char* id;
    const char* token;
    const char* region;
  };
  // The work profile has no region in either file and gets us-east-1, so the ap-south-1 of
  // [default] is not inherited. The config file heads its section "profile cfgonly", while the
  // variable gives just "cfgonly".
  const Case cases[] = {
      {{}, "AKDEFAULT", "", "ap-south-1"},
      {{{"AWS_PROFILE", "work"}}, "AKWORK", "TOKWORK", "us-east-1"},
      {{{"AWS_DEFAULT_PROFILE", "cfgonly"}}, "AKCFG", "", "eu-west-3"},
      // The environment's keys come before every file.
      {{{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "SKENV"},
        {"AWS_SESSION_TOKEN", "TOKENV"}, {"AWS_REGION", "env-region"}},
       "AKENV", "TOKENV", "env-region"},
      // Half a key pair in the environment is not used.
      {{{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_DEFAULT_REGION", "dflt"}}, "AKDEFAULT", "", "dflt"},
  };
  for (const auto& c : cases) {
    auto saved = vars_;
    for (const auto& [k, v] : c.env) vars_[k] = v;
    auto cfg = Load();
    // Restored before the assertions, so one case's variables never reach the next.
    vars_ = saved;
    ASSERT_TRUE(cfg) << c.id << ": " << cfg.error().message();
    ASSERT_TRUE(cfg->credentials) << c.id;
    EXPECT_EQ(cfg->credentials->access_key_id, c.id);
    EXPECT_EQ(cfg->credentials->session_token, c.token);
    EXPECT_EQ(cfg->region, c.region) << c.id;
  }
  // The caller's region and static keys come first of all.
  LoadOptions o;
  o.region = "caller-region";
  o.credentials = Credentials("AKSTATIC", "SKSTATIC");
  auto cfg = LoadDefaultConfig(o, Env());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->region, "caller-region");
  EXPECT_EQ(cfg->credentials->access_key_id, "AKSTATIC");
}

TEST_F(CredentialsTest, NothingFoundIsNoError) {
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_FALSE(cfg->credentials);
  EXPECT_EQ(cfg->region, "us-east-1");
}

// Failures name files, profiles and settings, never a secret.
TEST_F(CredentialsTest, FailuresShowNoSecrets) {
  struct Case {
    const char* file;
    std::map<std::string, std::string> env;
    const char* want;  // a part of the message
  };
  const Case cases[] = {
      {"[default]\naws_access_key_id=AKX\n", {},
       "profile \"default\" has aws_access_key_id without aws_secret_access_key"},
      {"[default]\naws_secret_access_key SECRETVALUE\n", {},
       "line 2: expected a setting of the form name = value"},
      {"aws_secret_access_key = SECRETVALUE\n", {}, "line 1: setting outside a profile section"},
      {"[default\naws_secret_access_key = SECRETVALUE\n", {}, "unterminated section name"},
      {kFiles, {{"AWS_PROFILE", "absent"}}, "shared config profile \"absent\" not found"},
      {kFiles, {{"AWS_REGION", "bad:region"}}, "invalid region \"bad:region\""},
  };
  for (const auto& c : cases) {
    // The stream truncates an existing file, so each case replaces the previous case's text.
    Write("credentials", c.file);
    auto saved = vars_;
    for (const auto& [k, v] : c.env) vars_[k] = v;
    auto cfg = Load();
    vars_ = saved;
    ASSERT_FALSE(cfg) << c.want;
    std::string text(cfg.error().message());
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRETVALUE"), std::string::npos) << text;
    EXPECT_EQ(text.find("SKDEFAULT"), std::string::npos) << text;
  }
}

TEST_F(CredentialsTest, OversizedFileIsRefused) {
  // The header's 10 bytes plus 1048576 bytes of "#" make 1048586, just over the limit. The filler
  // is one long comment, so size is the only ground for refusal.
  Write("credentials", "[default]\n" + std::string(size_t{1} << 20, '#'));
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_NE(cfg.error().message().find("larger than 1048576 bytes"), std::string::npos);
}

}  // namespace
}  // namespace kiv::vfs::pkg::backend::s3
