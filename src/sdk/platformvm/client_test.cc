/*
 * Runs the balance client against a local JSON-RPC server with canned replies. The tests check the
 * address text that is sent, the decoding of totals, asset maps and UTXO references, the spellings
 * accepted for asset keys, and the failure of wrongly typed or out-of-range members. Each test
 * sets the server's answer before it makes the call.
 */
#include "sdk/platformvm/client.h"

#include <gtest/gtest.h>

#include "httpclient/httptest/jsonrpc.h"
#include "ids/test_ids.h"
#include "rpc/log.h"

namespace kiv::sdk::platformvm {
namespace {

using nlohmann::json;

class BalanceTest : public ::testing::Test {
 protected:
  // The log sink is process-wide, so it is silenced for the test and reset in TearDown.
  void SetUp() override { rpc::SetLogOutput([](std::string_view) {}); }
  void TearDown() override { rpc::SetLogOutput(nullptr); }
  httpclient::httptest::JSONRPCServer node_{{"/v1/P"}};
};

TEST_F(BalanceTest, SendsBareCb58AddressesAndReadsEveryMember) {
  ids::ShortID addr = ids::GenerateTestShortID();
  ids::ID asset = ids::GenerateTestID(), tx = ids::GenerateTestID();
  // Mixes the accepted number forms on purpose: quoted text, a bare 200 and a null. The
  // expectations below show that all three decode, with null leaving the amount at its initial 0.
  node_.Result("platform.getBalance",
               {{"balance", "300"},
                {"unlocked", "100"},
                {"lockedStakeable", 200},
                {"lockedNotStakeable", nullptr},
                {"balances", {{asset.String(), "300"}}},
                {"unlockeds", {{asset.String(), "100"}}},
                {"lockedStakeables", {{asset.String(), "200"}}},
                {"lockedNotStakeables", json::object()},
                {"utxoIDs", {{{"txID", tx.String()}, {"outputIndex", 3}}}}});
  Client c(node_.URL());
  // A single address is passed as a span of length one, without building a container.
  auto r = c.GetBalance(std::span(&addr, 1));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->balance.value, 300u);
  EXPECT_EQ(r->unlocked.value, 100u);
  EXPECT_EQ(r->lockedStakeable.value, 200u);  // a bare number is read too
  EXPECT_EQ(r->lockedNotStakeable.value, 0u);
  EXPECT_EQ(r->balances.at(asset.String()).value, 300u);
  EXPECT_EQ(r->lockedStakeables.at(asset.String()).value, 200u);
  // Stops the test before the element is indexed if the list has another length.
  ASSERT_EQ(r->utxoIDs.size(), 1u);
  EXPECT_EQ(r->utxoIDs[0].txID, tx);
  EXPECT_EQ(r->utxoIDs[0].outputIndex, 3u);

  auto calls = node_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The inner braces hold one string and nlohmann reads them as a one-element array, so this
  // expects a list even for a single address.
  EXPECT_EQ(calls[0].request["params"], (json{{"addresses", {addr.String()}}}));
}

// The per-asset maps are keyed by asset IDs in their bare text form.
TEST_F(BalanceTest, AssetKeysAreIDs) {
  ids::ShortID addr = ids::GenerateTestShortID();
  ids::ID asset = ids::GenerateTestID();
  // Three spellings of a key are accepted here: the empty text, the short name "P" and an ID's
  // full text. The second map adds "null" as a key, with a null amount.
  node_.Result("platform.getBalance",
               {{"balances", {{"", "1"}, {"P", "2"}, {asset.String(), "3"}}},
                {"unlockeds", {{"null", nullptr}}}});
  Client c(node_.URL());
  auto r = c.GetBalance(std::span(&addr, 1));
  ASSERT_TRUE(r) << r.error().message();
  // The keys come back in canonical form: "" has become the text of the empty ID and "P" that of
  // the platform chain's ID, so lookups must use the canonical text and not the key as sent.
  EXPECT_EQ(r->balances, (std::map<std::string, rpc::Uint64>{
                             {ids::Empty.String(), rpc::Uint64{1}},
                             {ids::PChainID.String(), rpc::Uint64{2}},
                             {asset.String(), rpc::Uint64{3}}}));
  // Both nulls count: the key names the empty ID, and the amount stays 0 while its entry is kept.
  EXPECT_EQ(r->unlockeds, (std::map<std::string, rpc::Uint64>{{ids::Empty.String(), rpc::Uint64{0}}}));

  const json bad[] = {
      {{"balances", {{"xyz", "1"}}}},                           // not cb58 with a checksum
      {{"unlockeds", {{"\"" + asset.String() + "\"", "1"}}}},  // keys carry no quotes
      {{"lockedStakeables", {{ids::GenerateTestShortID().String(), "1"}}}},  // 20 bytes
  };
  for (const auto& b : bad) {
    // Replaces the previous answer, so one client can be used for the whole table.
    node_.Result("platform.getBalance", b);
    auto got = c.GetBalance(std::span(&addr, 1));
    ASSERT_FALSE(got) << b.dump();
    // Checks just the prefix, as the rest of the message differs with the bad key.
    EXPECT_TRUE(std::string(got.error().message()).starts_with("failed to decode client response: "))
        << got.error().message();
  }
}

TEST_F(BalanceTest, TypeMismatchesFail) {
  ids::ShortID addr = ids::GenerateTestShortID();
  // Each reply has one fault in an otherwise absent set of members. The two output indexes lie
  // just outside the 32-bit range, at -1 and 4294967296, and must fail instead of wrapping to
  // 4294967295 and 0. The array given for balances is turned away by the object check in
  // ReadAssetMap.
  const json bad[] = {
      {{"balance", true}},
      {{"balances", {{"x", "nope"}}}},
      {{"balances", json::array()}},
      {{"utxoIDs", {{{"txID", 1}}}}},
      {{"utxoIDs", {{{"outputIndex", -1}}}}},
      {{"utxoIDs", {{{"outputIndex", 4294967296}}}}},
  };
  Client c(node_.URL());
  for (const auto& b : bad) {
    node_.Result("platform.getBalance", b);
    EXPECT_FALSE(c.GetBalance(std::span(&addr, 1))) << b.dump();
  }
}

}  // namespace
}  // namespace kiv::sdk::platformvm
