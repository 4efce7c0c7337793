/*
 * Drives the chain-creation run against an in-process node and checks what it leaves behind:
 * chains on the node, log lines, sleeps and the two documents. The fixture funds a fixed key,
 * starts the node and redirects the log; a test then alters the inputs or plants a fault before
 * calling Go, which swaps real sleeping for recording. Log lines and sleeps pile up in the fixture
 * across repeated runs, so a test that runs twice must clear or account for the earlier ones. A
 * separate table test feeds raw reply bodies to the listing decoder.
 */
#include "cmd/run/run.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/key.h"
#include "cmd/run/chain_listing.h"
#include "cmd/log.h"
#include "devnode/devnode.h"
#include "ids/test_ids.h"

namespace kiv::cmd::run {
namespace {

// Builds the key from the bytes 0x41 to 0x60, so the funding address is the same in each test and
// each process.
crypto::secp256k1::PrivateKey FundingKey() {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x41 + i);
  return *crypto::secp256k1::ToPrivateKey(b);
}

std::string ReadFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// An in-process node funding the key, captured log lines, recorded sleeps
// and a scratch directory for the documents.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = FundingKey();
    // The node is funded before it starts, and from the same key that MakeInputs later turns into
    // the control address.
    node.Fund(key.Address(), {400'000'000'000ULL, 300'000'000'000ULL});
    ASSERT_TRUE(node.Start().has_value());
    // Process id and test name go into the path so that tests running in parallel do not overwrite
    // each other's documents.
    dir = std::filesystem::temp_directory_path() / ("kiv_run_test_" + std::to_string(getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    SetLogSink([this](std::string_view m) { lines.emplace_back(m); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
    SetLogSink({});
    std::filesystem::remove_all(dir);
  }
  // Gives a complete set of inputs for all brands; a test changes only what it is about.
  Inputs MakeInputs() {
    Inputs in;
    in.Env = "devnet";
    in.URI = node.URI();
    in.ControlKey = formatPAddr("dev", key.Address().span());
    in.VMID = ids::FromStringOrPanic("mgj786NP7uDwBCcq6YwThhaN8FLyybkCa4zBWTQbNgmK6k9A6");
    in.Output = (dir / "result.json").string();
    in.ApplyAliases = (dir / "patch.yaml").string();
    in.Key = key;
    in.Brands = brandSpecs();
    // Genesis is filled in brand order. Tests that shorten Brands leave this list longer, and the
    // leading entries still pair up.
    for (const auto& b : in.Brands) in.Genesis.push_back({b.brand, R"({"brand":")" + b.brand + "\"}"});
    return in;
  }
  Result<void> Go(const Inputs& in) {
    // Recording instead of sleeping keeps the tests fast and lets them compare the exact waits.
    return run::Run(in, [this](std::chrono::milliseconds d) { sleeps.push_back(d); });
  }
  // Counts lines containing the text, not occurrences: a line holding it twice adds one.
  size_t Count(std::string_view needle) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
  nlohmann::json Doc() const { return nlohmann::json::parse(ReadFile((dir / "result.json").string())); }

  devnode::Node node;
  crypto::secp256k1::PrivateKey key;
  std::filesystem::path dir;
  std::vector<std::string> lines;
  std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(RunTest, CreatesEveryBrandThenReusesThem) {
  auto in = MakeInputs();
  auto r = Go(in);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto chains = node.Chains();
  ASSERT_EQ(chains.size(), 5u);
  auto doc = Doc();
  EXPECT_EQ(doc["controlKey"], in.ControlKey);
  EXPECT_EQ(doc["env"], "devnet");
  for (const auto& c : chains) {
    ASSERT_TRUE(doc["chains"].contains(c.Name)) << c.Name;
    EXPECT_EQ(doc["chains"][c.Name]["chainId"], c.ID.String());
    EXPECT_EQ(doc["chains"][c.Name]["networkId"], c.NetworkID.String());
    EXPECT_EQ(doc["chains"][c.Name]["reused"], false);
    EXPECT_EQ(node.Status(c.ID), "Committed");
  }
  // One network per brand: no chain existed beforehand, so nothing could be reused.
  EXPECT_EQ(Count("IssueCreateNetworkTx"), 5u);
  // 8 s after each network, nothing else.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, networkSettle));
  EXPECT_TRUE(std::filesystem::exists(dir / "patch.yaml"));

  // The second run finds every chain by name and issues nothing.
  lines.clear();
  // Taken before the second run, because the node's call counter keeps growing; equality
  // afterwards proves that no transaction was issued.
  const size_t issued = node.Calls("platform.issueTx");
  auto again = Go(in);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(node.Calls("platform.issueTx"), issued);
  EXPECT_EQ(Count("REUSE: chainID="), 5u);
  auto doc2 = Doc();
  for (const auto& c : chains) {
    EXPECT_EQ(doc2["chains"][c.Name]["chainId"], c.ID.String());
    EXPECT_EQ(doc2["chains"][c.Name]["reused"], true);
  }

  // Under force-new every brand gets a new network and chain of the same name.
  in.ForceNew = true;
  // The log was last cleared before the second run, so the count of one below covers the second
  // and third runs together.
  ASSERT_TRUE(Go(in).has_value());
  EXPECT_EQ(node.Chains().size(), 10u);
  EXPECT_EQ(Count("FORCE-NEW"), 1u);
}

TEST_F(RunTest, ListingFailureCreatesEveryBrand) {
  // A chain with the brand's name does exist here; without it, "reused" would be false even if the
  // failed listing had been handled differently.
  node.AddChain({ids::GenerateTestID(), "tirva", ids::GenerateTestID(), ids::Empty});
  node.SetFault("platform.getBlockchains", devnode::Fault{.Kind = devnode::FaultKind::HTTP500, .Message = "boom"});
  auto in = MakeInputs();
  in.Brands.resize(1);
  ASSERT_TRUE(Go(in).has_value());
  EXPECT_EQ(Count("WARN platform.getBlockchains failed: http 500: boom (assuming no pre-existing chains)"), 1u);
  EXPECT_EQ(Doc()["chains"]["tirva"]["reused"], false);
}

// Names match without regard to case, and when two chains match one brand the one listed later
// wins, here "TIRVA" over "tirva". The second brand has no match and is created.
TEST_F(RunTest, ListedUnderAnotherCaseIsReused) {
  const ids::ID first = ids::GenerateTestID(), later = ids::GenerateTestID(), net = ids::GenerateTestID();
  node.AddChain({first, "tirva", net, ids::Empty});
  node.AddChain({later, "TIRVA", net, ids::Empty});
  auto in = MakeInputs();
  in.Brands.resize(2);  // tirva, wyt
  ASSERT_TRUE(Go(in).has_value());
  auto doc = Doc();
  EXPECT_EQ(doc["chains"]["tirva"]["chainId"], later.String());
  EXPECT_EQ(doc["chains"]["tirva"]["reused"], true);
  EXPECT_EQ(doc["chains"]["wyt"]["reused"], false);
  EXPECT_EQ(Count("pre-existing chain: chainID=" + later.String()), 1u);
}

TEST_F(RunTest, FiveFailedResyncsAreFatal) {
  // The fault leaves issuing untouched, so the first network is created and only the
  // synchronisation after it fails.
  node.SetFault("platform.getTx", devnode::Fault{.Kind = devnode::FaultKind::RPCError, .Message = "not yet"});
  auto in = MakeInputs();
  auto r = Go(in);
  ASSERT_FALSE(r.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(r.error().message()).rfind("[devnet/tirva] wallet re-sync failed: ", 0), 0u) << r.error().message();
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Count(fmt::format("[devnet/tirva] wallet re-sync attempt {}: ", i)), 1u);
  // One settle wait of 8 s, then 5 s after each failed attempt, the last included: 33 s in all.
  std::vector<std::chrono::milliseconds> want = {networkSettle};
  want.insert(want.end(), 5, resyncBackoff);
  EXPECT_EQ(sleeps, want);
  // The run stops at the first brand, after its network and before its chain, and no document is
  // written for the partial result.
  EXPECT_EQ(node.Networks().size(), 1u);
  EXPECT_TRUE(node.Chains().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "result.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "patch.yaml"));
}

TEST_F(RunTest, AbortedNetworkIsFatalAndNotRecorded) {
  node.SetFault("platform.issueTx", devnode::Fault{.Kind = devnode::FaultKind::Abort, .Message = "network limit"});
  auto r = Go(MakeInputs());
  ASSERT_FALSE(r.has_value());
  const std::string msg(r.error().message());
  EXPECT_EQ(msg.rfind("[devnet/tirva] create network: ", 0), 0u) << msg;
  // The node's own reason must survive in the fatal message, behind the brand prefix.
  EXPECT_NE(msg.find("network limit"), std::string::npos) << msg;
  EXPECT_EQ(Count("networkID="), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "result.json"));
}

// Uses a second node whose configuration has no X-Chain; the fixture's node keeps running but the
// inputs no longer point at it.
TEST_F(RunTest, NodeWithoutExchangeChain) {
  devnode::Config cfg;
  cfg.HasXChain = false;
  devnode::Node bare(cfg);
  bare.Fund(key.Address(), {400'000'000'000ULL});
  ASSERT_TRUE(bare.Start().has_value());
  auto in = MakeInputs();
  in.URI = bare.URI();
  in.Brands.resize(1);
  ASSERT_TRUE(Go(in).has_value());
  EXPECT_EQ(bare.Chains().size(), 1u);
}

TEST_F(RunTest, BalanceFailureIsFatalNodeIDFailureIsNot) {
  // Both calls fail, yet the error names the balance, which shows that the run went on past the
  // missing node ID.
  node.SetFault("info.getNodeID", devnode::Fault{.Kind = devnode::FaultKind::RPCError});
  node.SetFault("platform.getBalance", devnode::Fault{.Kind = devnode::FaultKind::RPCError, .Message = "busy"});
  auto r = Go(MakeInputs());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(std::string(r.error().message()).rfind("getBalance: ", 0), 0u);
  EXPECT_EQ(Count("connected to kivd node"), 0u);
}

TEST(DecodeListing, Replies) {
  struct Case {
    std::string body;
    bool ok;
    size_t rows;
    std::string err;
  };
  const std::string id = ids::GenerateTestID().String();
  // An empty err on a failing row means that only the failure is checked, not its text. A missing
  // result, list or id is accepted, while an id that is present but malformed is an error.
  for (const auto& c : std::vector<Case>{
           {R"({"result":{"blockchains":[{"id":")" + id + R"(","name":"a","networkID":")" + id + R"(","vmID":")" + id +
                R"("}]}})",
            true, 1, ""},
           {R"({"result":{}})", true, 0, ""},
           {R"({})", true, 0, ""},
           {R"({"error":{"message":"nope"}})", false, 0, "nope"},
           {R"({"result":{"blockchains":[{"id":"bad"}]}})", false, 0, ""},
           {R"([1,2])", false, 0, ""},
           {"{\"res", false, 0, ""},
           // The first JSON value is the reply; bytes after it are not read.
           {R"({"result":{"blockchains":[{"id":")" + id + R"(","name":"a"}]}})" + "\n{\"jsonrpc\":", true, 1, ""},
           {R"({"result":{}} trailing)", true, 0, ""},
           // Members a row does not use are skipped, whatever they hold.
           {R"({"result":{"blockchains":[{"name":"a","extra":["\ud800",1e999,{}]}]},"jsonrpc":"2.0"})", true, 1, ""},
           // A node message that is not UTF-8 comes through with U+FFFD.
           {"{\"error\":{\"code\":-32000,\"message\":\"no \xff chains\"}}", false, 0, "no \xef\xbf\xbd chains"},
       }) {
    auto r = decodeListing(c.body);
    // Must be an ASSERT: the branches below read the value or the error according to c.ok, which
    // is valid only if the two agree.
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r->size(), c.rows);
    } else if (!c.err.empty()) {
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

}  // namespace
}  // namespace kiv::cmd::run
