// The built tool against the devnode program, with real sleeps.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "address/address.h"
#include "bip32/bip32.h"
#include "bip39/bip39.h"
#include "cmd/inputs.h"
#include "cmd/run/chain_listing.h"
#include "cmd/text.h"
#include "crypto/secp256k1/secp256k1.h"

namespace kiv::cmd::run {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so this can be used freely in failure
// messages.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Starts args[0] with its standard error going to errFile, which is truncated first, and returns
// without waiting. If the log cannot be opened, the child keeps the inherited stream.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& errFile) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit ends the child without running the test program's exit
    // handlers or returning into its tests.
    _exit(127);
  }
  return pid;
}

// Gives the exit code, or -1 when the process was ended by a signal, so a crash is not mistaken
// for success.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The funding address of m/44'/9000'/0'/0/5, derived here from the bare
// libraries rather than through the tool's own key code.
std::string ControlKeyOf(const std::string& mnemonic) {
  auto seed = bip39::NewSeed(mnemonic, "");
  auto k = bip32::NewMasterKey(seed.span());
  // A hardened step adds 2^31 to the index, so 44' is 2147483692 and the bare constant is 0'. The
  // check inside the loop covers the step before it, and the one after the loop covers the last.
  for (uint32_t idx : {44u + bip32::FirstHardenedChild, 9000u + bip32::FirstHardenedChild,
                       bip32::FirstHardenedChild, 0u, 5u}) {
    if (!k) return "";
    k = k->NewChildKey(idx);
  }
  if (!k) return "";
  auto priv = crypto::secp256k1::ToPrivateKey(k->Key);
  if (!priv) return "";
  auto text = address::Format("P", "dev", priv->Address().span());
  return text ? *text : "";
}

// Gives a test its own directory and node process, so chains made in one test are not listed in
// another. Within a test the node keeps running between calls of Tool, which the reuse check
// depends on.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name keep concurrent runs apart; clearing the directory first removes
    // leftovers from an earlier process with the same ID.
    dir = fs::temp_directory_path() / ("kiv_e2e_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    // Written where GenesisPath puts them under this home, the same directory that Tool passes as
    // --home.
    for (const auto& b : brandSpecs()) {
      fs::path p = GenesisPath(b, (dir / "home").string(), "devnet");
      fs::create_directories(p.parent_path());
      std::ofstream(p) << R"({"config":{"brand":")" << b.brand << "\"}}\n";
    }
    node = Spawn({KIV_DEVNODE_BIN, "--new-mnemonic", (dir / "m.txt").string(), "--port-file",
                  (dir / "port").string()},
                 dir / "node.log");
    // The port file signals that the node is up. 500 waits of 10 ms allow it about five seconds
    // before the assertion shows its log.
    for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir / "port")) << ReadFile(dir / "node.log");
    uri = "http://127.0.0.1:" + std::string(TrimSpace(ReadFile(dir / "port")));
  }
  void TearDown() override {
    // node is still -1 if SetUp stopped before the spawn, and kill with -1 would signal every
    // process the user may signal. Waiting afterwards reaps the node before its directory goes
    // away.
    if (node > 0) {
      kill(node, SIGTERM);
      Wait(node);
    }
    fs::remove_all(dir);
  }
  int Tool(const std::string& brands) {
    std::vector<std::string> args = {KIV_CREATE_CHAINS_BIN, "--uri", uri, "--env", "devnet",
                                     "--home", (dir / "home").string(), "--mnemonic-file", (dir / "m.txt").string(),
                                     "--output", (dir / "out.json").string(), "--apply-aliases",
                                     (dir / "patch.yaml").string()};
    if (!brands.empty()) {
      args.push_back("--brands");
      args.push_back(brands);
    }
    return Wait(Spawn(args, dir / "tool.log"));
  }
  // Every row of the result matches a chain the node committed, and the
  // control key is the mnemonic's own.
  void CheckDocuments(size_t want, bool reused) {
    auto doc = nlohmann::json::parse(ReadFile(dir / "out.json"));
    EXPECT_EQ(doc["controlKey"], ControlKeyOf(std::string(TrimSpace(ReadFile(dir / "m.txt")))));
    EXPECT_EQ(doc["uri"], uri);
    auto listed = platformGetBlockchains(uri);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(doc["chains"].size(), want);
    const std::string patch = ReadFile(dir / "patch.yaml");
    for (const auto& [brand, row] : doc["chains"].items()) {
      bool found = false;
      for (const auto& c : *listed) {
        // Name and both IDs must agree on one and the same row; matches spread over several rows
        // do not count.
        found |= c.Name == brand && c.ID.String() == row["chainId"] && c.NetworkID.String() == row["networkId"];
      }
      EXPECT_TRUE(found) << brand;
      EXPECT_EQ(row["reused"], reused);
      EXPECT_NE(patch.find(row["chainId"].get<std::string>()), std::string::npos) << patch;
    }
  }
  fs::path dir;
  pid_t node = -1;
  std::string uri;
};

TEST_F(EndToEnd, OneBrand) {
  int rc = Tool("tirva");
  ASSERT_EQ(rc, 0) << ReadFile(dir / "tool.log");
  CheckDocuments(1, false);
}

TEST_F(EndToEnd, AllBrandsThenReuse) {
  int rc = Tool("");
  ASSERT_EQ(rc, 0) << ReadFile(dir / "tool.log");
  CheckDocuments(5, false);
  // The same node already holds the five chains, so this run must find them by name. The first
  // documents are checked before it because it writes to the same paths.
  ASSERT_EQ(Tool(""), 0) << ReadFile(dir / "tool.log");
  CheckDocuments(5, true);
}

}  // namespace
}  // namespace kiv::cmd::run
