/*
 * Runs the info client against a local JSON-RPC server with canned replies. The tests cover good
 * replies and the parameters sent for them, a null proof, replies that must fail to decode, and
 * the text of an error reported by the node. Each test sets the server's answer first and then
 * builds a Client on the server's URL.
 */
#include "sdk/info/client.h"

#include <gtest/gtest.h>

#include "httpclient/httptest/jsonrpc.h"
#include "ids/test_ids.h"
#include "rpc/log.h"

namespace kiv::sdk::info {
namespace {

using nlohmann::json;

class InfoTest : public ::testing::Test {
 protected:
  // Swallows log output during a test; TearDown resets the process-wide sink, so it does not carry
  // over into other tests.
  void SetUp() override { rpc::SetLogOutput([](std::string_view) {}); }
  void TearDown() override { rpc::SetLogOutput(nullptr); }
  httpclient::httptest::JSONRPCServer node_{{"/v1/info"}};
};

TEST_F(InfoTest, RoundTrips) {
  ids::NodeID nid = ids::GenerateTestNodeID();
  ids::ID chain = ids::GenerateTestID();
  node_.Result("info.getNodeID", {{"nodeID", nid.String()},
                                  {"nodePOP", {{"publicKey", "0xaa"}, {"proofOfPossession", "0xbb"}}}});
  // Sent as a quoted number, the form rpc::Uint32 writes, and read back as the integer 96369.
  node_.Result("info.getNetworkID", {{"networkID", "96369"}});
  node_.Result("info.getBlockchainID", {{"blockchainID", chain.String()}});
  Client c(node_.URL());

  auto id = c.GetNodeID();
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->nodeID, nid);
  // Must hold before the proof is dereferenced below.
  ASSERT_TRUE(id->nodePOP);
  EXPECT_EQ(id->nodePOP->publicKey, "0xaa");
  EXPECT_EQ(id->nodePOP->proofOfPossession, "0xbb");

  auto net = c.GetNetworkID();
  ASSERT_TRUE(net) << net.error().message();
  EXPECT_EQ(*net, 96369u);

  auto got = c.GetBlockchainID("X");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, chain);

  // Calls are recorded in the order made, so index 0 is the node ID request and index 2 the alias
  // lookup.
  auto calls = node_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request["params"], json::object());
  EXPECT_EQ(calls[2].request["params"], (json{{"alias", "X"}}));
}

TEST_F(InfoTest, NodeIDWithoutProofAndBadReplies) {
  // An explicit null proof must read as no proof, not as a proof with empty strings.
  node_.Result("info.getNodeID", {{"nodeID", ids::GenerateTestNodeID().String()}, {"nodePOP", nullptr}});
  Client c(node_.URL());
  auto id = c.GetNodeID();
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->nodePOP);

  struct Case {
    const char* method;
    json result;
  };
  // Failures by kind: a malformed node ID, a number where text is due, one past the 32-bit
  // maximum, a negative number, characters that base58 leaves out, and an array in place of the
  // reply object.
  const Case cases[] = {
      {"info.getNodeID", {{"nodeID", "NodeID-bad"}}},
      {"info.getNodeID", {{"nodeID", 5}}},
      {"info.getNetworkID", {{"networkID", "4294967296"}}},
      {"info.getNetworkID", {{"networkID", "-1"}}},
      {"info.getBlockchainID", {{"blockchainID", "0OIl"}}},
      {"info.getBlockchainID", json::array()},
  };
  for (const auto& cs : cases) {
    // Replaces the answer set earlier for the same method, including the good node ID reply above.
    node_.Result(cs.method, cs.result);
    // The three methods return different result types, so each is reduced to success or failure
    // before the choice.
    bool ok = std::string(cs.method) == "info.getNodeID"      ? static_cast<bool>(c.GetNodeID())
              : std::string(cs.method) == "info.getNetworkID" ? static_cast<bool>(c.GetNetworkID())
                                                               : static_cast<bool>(c.GetBlockchainID("X"));
    EXPECT_FALSE(ok) << cs.method << " " << cs.result.dump();
  }
}

TEST_F(InfoTest, MissingExchangeChainErrorText) {
  node_.Error("info.getBlockchainID", "there is no ID with alias: X");
  Client c(node_.URL());
  auto got = c.GetBlockchainID("X");
  ASSERT_FALSE(got);
  // The node's message must come through unchanged behind the client's own prefix, so callers can
  // still find the alias text in it.
  EXPECT_EQ(got.error().message(), "failed to decode client response: there is no ID with alias: X");
}

}  // namespace
}  // namespace kiv::sdk::info
