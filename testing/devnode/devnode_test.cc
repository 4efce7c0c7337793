/*
 * Drives an in-process devnode::Node through its JSON-RPC endpoints and checks what it commits,
 * aborts or refuses. The fixture funds one key, starts the node and makes a wallet against it; the
 * tests sign transactions with that wallet and hand the bytes to Issue, which submits them through
 * Call and reads back the status. Signing does not issue, so the wallet goes on offering the same
 * UTXO, and the tests use that to build competing spends. Envelope errors are provoked with
 * hand-written request bodies, and delays and outages with SetFault.
 */
#include "devnode/devnode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/secp256k1/secp256k1.h"
#include "formatting/encoding.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/wallet/chain/p/signer/signer.h"
#include "node/wallet/network/primary/wallet.h"
#include "utxo/secp256k1fx/keychain.h"

namespace kiv::devnode {
namespace {

namespace primary = node::wallet::network::primary;
namespace secp = utxo::secp256k1fx;
namespace txs = node::vms::platformvm::txs;
using nlohmann::json;

// Gives a repeatable key per seed: byte i is seed + 5*i + 2, cut to 8 bits. Seed 3 yields 5, 10,
// 15 up to 160 and seed 8 yields 10, 15, 20 up to 165, so the two keys differ.
crypto::secp256k1::PrivateKey Key(uint8_t seed) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + 5 * i + 2);
  return *crypto::secp256k1::ToPrivateKey(b);
}

// JSON-RPC errors also come with HTTP 200, so callers have to look for "error" in the returned
// object. A call expected to fail at the HTTP level has to use Handle directly, as the fault test
// does.
json Call(Node& n, std::string_view path, std::string_view method, json params) {
  json req = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", std::move(params)}};
  auto [status, body] = n.Handle(path, req.dump());
  EXPECT_EQ(status, 200);
  return json::parse(body);
}

std::string Hex(std::span<const uint8_t> b) { return *formatting::Encode(formatting::Encoding::Hex, b); }

// A funded node and a synchronised wallet, from which signed transactions
// are built without issuing them.
class DevnodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = Key(3);
    std::vector<crypto::secp256k1::PrivateKey> keys = {key};
    kc = primary::NewKeychainAdapter(secp::Keychain::NewKeychain(keys));
    // One amount makes one UTXO, so every transaction the tests sign has to spend it. It is there
    // before the wallet is made, so that the wallet finds it.
    node.Fund(key.Address(), {90'000'000'000ULL});
    ASSERT_TRUE(node.Start().has_value());
    auto w = primary::MakeWallet(primary::WalletConfig{.URI = node.URI(), .KIVKeychain = kc, .EVMKeychain = kc, .PChainTxsToFetch = {}});
    ASSERT_TRUE(w.has_value()) << w.error().message();
    wallet = *w;
  }
  std::shared_ptr<txs::Tx> SignedNetworkTx(const ids::ShortID& owner) {
    auto utx = wallet.P()->Builder()->NewCreateNetworkTx(secp::OutputOwners(0, 1, {owner}));
    EXPECT_TRUE(utx.has_value());
    auto tx = node::wallet::chain::p::signer::SignUnsigned(node::wallet::network::primary::common::Context::Background(),
                                                           *wallet.P()->Signer(), *utx);
    EXPECT_TRUE(tx.has_value());
    return *tx;
  }
  // Issues and returns (status, reason) or the RPC error message.
  std::pair<std::string, std::string> Issue(std::span<const uint8_t> bytes) {
    auto r = Call(node, "/v1/bc/P", "platform.issueTx", {{"tx", Hex(bytes)}, {"encoding", "hex"}});
    if (r.contains("error")) return {"error", r["error"]["message"].get<std::string>()};
    auto id = r["result"]["txID"].get<std::string>();
    // Asked once, without polling: this counts on the node having decided by the first status call
    // when no Processing fault is armed.
    auto s = Call(node, "/v1/bc/P", "platform.getTxStatus", {{"txID", id}});
    return {s["result"]["status"].get<std::string>(), s["result"].value("reason", std::string())};
  }

  Node node;
  crypto::secp256k1::PrivateKey key;
  std::shared_ptr<primary::KeychainAdapter> kc;
  primary::Wallet wallet;
};

TEST_F(DevnodeTest, CommitsOnlySoundTransactions) {
  // A forged signature: the credential no longer recovers to the owner.
  auto forged = SignedNetworkTx(key.Address());
  auto cred = std::dynamic_pointer_cast<secp::Credential>(forged->Creds[0]);
  // One flipped bit is enough to spoil the signature. Initialize then has to run again, so that
  // Bytes() carries the changed credential.
  cred->Sigs[0][10] ^= 0x01;
  ASSERT_TRUE(forged->Initialize().has_value());
  auto [fs, freason] = Issue(forged->Bytes());
  EXPECT_EQ(fs, "Aborted");
  EXPECT_NE(freason.find("input 0"), std::string::npos) << freason;
  EXPECT_TRUE(node.Networks().empty());

  // The same inputs signed properly commit; the UTXO is then spent.
  auto good = SignedNetworkTx(key.Address());
  EXPECT_EQ(Issue(good->Bytes()).first, "Committed");
  EXPECT_EQ(node.Networks().size(), 1u);

  // Issuing it again is refused; a second spend of the same UTXO aborts.
  EXPECT_EQ(Issue(good->Bytes()).first, "error");
  // The different owner gives this transaction another ID than the committed one. With the same
  // owner the node could take it for a repeat and refuse it, and the spent UTXO would not be
  // reached.
  auto again = SignedNetworkTx(Key(8).PublicKey().Address());
  auto [as, areason] = Issue(again->Bytes());
  EXPECT_EQ(as, "Aborted");
  EXPECT_NE(areason.find("unknown UTXO"), std::string::npos) << areason;
}

TEST_F(DevnodeTest, FeeIsCheckedAtTheNodesPrice) {
  auto tx = SignedNetworkTx(key.Address());
  // Raised after signing, when the fee is already fixed in the signed bytes; a factor of 1000 is
  // far beyond the wallet's margin of two.
  node.SetGasPrice(node.GasPrice() * 1000);  // the wallet paid for twice the old price
  auto [s, reason] = Issue(tx->Bytes());
  EXPECT_EQ(s, "Aborted");
  EXPECT_NE(reason.find("insufficient funds"), std::string::npos) << reason;
}

TEST_F(DevnodeTest, ChainNeedsANetworkTheNodeCommitted) {
  // The wallet is told of a network transaction that was never issued: it
  // can authorise a chain for it, but the node knows no such network.
  auto net = SignedNetworkTx(key.Address());
  // The config holds only a pointer to this map, so it is declared outside the call and outlives
  // the wallet.
  primary::TxMap known = {{net->ID(), net}};
  auto w = primary::MakeWallet(
      primary::WalletConfig{.URI = node.URI(), .KIVKeychain = kc, .EVMKeychain = kc, .PChainTxs = &known,
                            .PChainTxsToFetch = {}});
  ASSERT_TRUE(w.has_value());
  auto utx = w->P()->Builder()->NewCreateChainTx(net->ID(), std::vector<uint8_t>{'{', '}'}, ids::Empty, {}, "x");
  ASSERT_TRUE(utx.has_value()) << utx.error().message();
  auto tx = node::wallet::chain::p::signer::SignUnsigned(node::wallet::network::primary::common::Context::Background(),
                                                         *w->P()->Signer(), *utx);
  ASSERT_TRUE(tx.has_value());
  auto [s, reason] = Issue((*tx)->Bytes());
  EXPECT_EQ(s, "Aborted");
  EXPECT_NE(reason.find("does not exist"), std::string::npos) << reason;
  EXPECT_TRUE(node.Chains().empty());
}

TEST_F(DevnodeTest, EnvelopeAndTransportErrors) {
  struct Case {
    std::string path;
    std::string body;
    int code;
  };
  // In order: unparsable body, missing "jsonrpc", params that are not an object, a platform method
  // on the info path, then two well-formed requests whose arguments the method itself rejects.
  for (const auto& c : std::vector<Case>{
           {"/v1/info", "{not json", -32700},
           {"/v1/info", R"({"id":1,"method":"info.getNetworkID","params":{}})", -32600},
           {"/v1/info", R"({"jsonrpc":"2.0","id":1,"method":"info.getNetworkID","params":[]})", -32602},
           {"/v1/info", R"({"jsonrpc":"2.0","id":1,"method":"platform.getUTXOs","params":{}})", -32601},
           {"/v1/bc/P", R"({"jsonrpc":"2.0","id":1,"method":"platform.issueTx","params":{"tx":"0x00"}})", -32000},
           {"/v1/bc/P", R"({"jsonrpc":"2.0","id":1,"method":"platform.getUTXOs","params":{"addresses":["P-x"]}})",
            -32000},
       }) {
    auto [status, body] = node.Handle(c.path, c.body);
    EXPECT_EQ(status, 200);
    auto j = json::parse(body);
    EXPECT_EQ(j["error"]["code"], c.code) << c.body << " -> " << body;
  }
  node.SetFault("info.getNetworkID", Fault{.Kind = FaultKind::HTTP500, .Message = "down", .Times = 1});
  auto [s1, _] = node.Handle("/v1/info", R"({"jsonrpc":"2.0","id":1,"method":"info.getNetworkID","params":{}})");
  EXPECT_EQ(s1, 500);
  // The fault was for one call only.
  auto r = Call(node, "/v1/info", "info.getNetworkID", json::object());
  EXPECT_EQ(r["result"]["networkID"], "1337");
}

TEST_F(DevnodeTest, ProcessingThenDecided) {
  node.SetFault("platform.issueTx", Fault{.Kind = FaultKind::Processing, .Polls = 3});
  auto net = wallet.P()->IssueCreateNetworkTx(secp::OutputOwners(0, 1, {key.Address()}));
  ASSERT_TRUE(net.Err.has_value()) << net.Err.error().message();
  // Three polls answer Processing and the fourth brings the decision, hence 4. The count also
  // shows that neither SetUp nor the wallet asks for a status at other times.
  EXPECT_EQ(node.Calls("platform.getTxStatus"), 4u);
}

}  // namespace
}  // namespace kiv::devnode
