// Test fixture of the platform-chain wallet: keys, UTXOs, an in-memory
// store with the real backend, and a fake node API behind the platform
// client. Header-only; used by the wallet's tests and benchmark.
#ifndef KIV_NODE_WALLET_CHAIN_P_TESTUTIL_FIXTURE_H_
#define KIV_NODE_WALLET_CHAIN_P_TESTUTIL_FIXTURE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "constants/chain_ids.h"
#include "crypto/hash/hashing.h"
#include "crypto/secp256k1/secp256k1.h"
#include "errors/error.h"
#include "formatting/encoding.h"
#include "ids/id.h"
#include "node/vms/platformvm/client.h"
#include "node/vms/platformvm/stakeable/lock.h"
#include "node/vms/platformvm/status.h"
#include "node/wallet/chain/p/backend.h"
#include "node/wallet/chain/p/builder/builder.h"
#include "node/wallet/chain/p/client.h"
#include "node/wallet/chain/p/signer/signer.h"
#include "node/wallet/chain/p/wallet/wallet.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "rpc/requester.h"
#include "utxo/secp256k1fx/keychain.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::chain::p::testutil {

namespace secp = utxo::secp256k1fx;
namespace common = network::primary::common;

// Builds repeatable keys, IDs and UTXOs and wires a whole wallet around them, with only the node
// replaced. A test funds the store in World and calls the wallet; builder, signer and client share
// one backend, so a transaction accepted by the client changes what the next build can spend.
// FakeNode records each request and answers from fields the test sets beforehand. FeeWithoutChange
// runs a throwaway World to measure a fee. A key is 32 consecutive byte values starting at the
// seed, wrapping past 255.
inline crypto::secp256k1::PrivateKey TestKey(uint8_t seed) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i);
  return *crypto::secp256k1::ToPrivateKey(b);
}

// The tag fills the last byte, and the fixed first byte differs from the one in TestTxID, so asset
// and transaction IDs made here never coincide.
inline ids::ID TestAsset(uint8_t tag) {
  std::array<uint8_t, 32> b{};
  b[0] = 0xA5;
  b[31] = tag;
  return ids::ID(b);
}

inline ids::ID TestTxID(uint32_t n) {
  std::array<uint8_t, 32> b{};
  b[0] = 0x7C;
  // Stores n big-endian in bytes 28 to 31, so different numbers give different IDs: 258 ends in 0,
  // 0, 1, 2.
  for (size_t i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(n >> (8 * (3 - i)));
  return ids::ID(b);
}

// A UTXO of `amount` owned by `owners`; a non-zero `stakeLock` wraps it.
inline common::UTXOPtr MakeUTXO(const ids::ID& txID, uint32_t index, const ids::ID& asset, uint64_t amount,
                                secp::OutputOwners owners, uint64_t stakeLock = 0) {
  auto out = std::make_shared<secp::TransferOutput>();
  out->Amt = amount;
  out->OutputOwners = std::move(owners);
  auto u = std::make_shared<utxo::UTXO>();
  u->UTXOID = utxo::UTXOID(txID, index);
  u->Asset.ID = asset;
  if (stakeLock != 0) {
    // The move leaves out null, so amount and owners must be set before this point.
    u->Out = std::make_shared<vms::platformvm::stakeable::LockOut>(stakeLock, std::move(out));
  } else {
    u->Out = std::move(out);
  }
  return u;
}

// Threshold 1 over one address means a single signature from that key is enough to spend.
inline secp::OutputOwners OwnedBy(const ids::ShortID& addr, uint64_t locktime = 0) {
  return secp::OutputOwners(locktime, 1, {addr});
}

// The address whose key made `sig` over SHA-256 of `msg`, recovered with
// libsecp256k1 itself rather than the project's own key code.
inline std::optional<ids::ShortID> RecoverAddress(std::span<const uint8_t> msg, const secp::Signature& sig) {
  // Created on the first call and kept until the process ends; later calls reuse it.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
  auto digest = crypto::hash::ComputeHash256Array(msg);
  secp256k1_ecdsa_recoverable_signature rs;
  // Bytes 0 to 63 are the compact signature and byte 64 is the recovery ID, valid from 0 to 3. The
  // range test must come first: libsecp256k1 treats a larger ID as a misuse and by default aborts
  // instead of returning 0.
  if (sig[64] > 3 || !secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, sig.data(), sig[64])) {
    return std::nullopt;
  }
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(ctx, &pub, &rs, digest.data())) return std::nullopt;
  std::array<uint8_t, 33> compressed{};
  size_t len = compressed.size();
  secp256k1_ec_pubkey_serialize(ctx, compressed.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  auto addr = ids::ToShortID(crypto::hash::PubkeyBytesToAddress(compressed));
  if (!addr) return std::nullopt;
  return *addr;
}

// The node's side of platform.issueTx and platform.getTxStatus.
class FakeNode final : public rpc::EndpointRequester {
 public:
  Result<void> SendRequest(std::string_view method, const nlohmann::ordered_json& params,
                           const rpc::Decoder& reply, std::span<const rpc::Option> = {}) const override {
    // Recorded before the outcome is chosen, so Count includes requests that fail.
    calls.emplace_back(method);
    if (method == "platform.issueTx") {
      // The error stays set, so every later issueTx fails too, and the refused bytes do not reach
      // issued.
      if (issueErr) return Fail(*issueErr);
      auto bytes = formatting::Decode(formatting::Encoding::Hex, params.at("tx").get<std::string>());
      if (!bytes) return Fail(bytes.error());
      issued.push_back(*bytes);
      // The ID is the SHA-256 of the signed bytes as received, so it matches the sender's only if
      // nothing changed on the way.
      ids::ID id(crypto::hash::ComputeHash256Array(*bytes));
      // The transaction is already in issued here; only the reply names a different ID.
      if (replyOtherID) id = id.Prefix({1});
      return rpc::DecodeResult(nlohmann::json{{"txID", id.String()}}.dump(), reply);
    }
    if (method == "platform.getTxStatus") {
      if (statusErr) return Fail(*statusErr);
      std::string status = "Committed";
      // Each call uses up one scripted status. With "Processing" and "Unknown" queued, the third
      // call is the first to answer "Committed".
      if (!statuses.empty()) {
        status = statuses.front();
        statuses.pop_front();
      }
      return rpc::DecodeResult(nlohmann::json{{"status", status}}.dump(), reply);
    }
    return Fail(Error::New("fake node: unexpected method " + std::string(method)));
  }

  size_t Count(std::string_view method) const {
    size_t n = 0;
    for (const auto& c : calls) n += c == method;
    return n;
  }

  std::optional<Error> issueErr;
  bool replyOtherID = false;  // answer issueTx with an ID that is not the transaction's
  std::optional<Error> statusErr;
  mutable std::deque<std::string> statuses;  // then "Committed"
  mutable std::vector<std::string> calls;
  mutable std::vector<std::vector<uint8_t>> issued;
};

// A wallet over an in-memory store, funded by key 1; fees at unit weights
// and price 1 unless given.
struct World {
  // Each part is built from those before it, so the order of these assignments matters. With unit
  // weights and price 1 the fee equals the plain sum of the gas dimensions.
  explicit World(std::vector<crypto::secp256k1::PrivateKey> keys = {TestKey(1)},
                 vms::components::gas::Dimensions weights = {{1, 1, 1, 1}}, uint64_t gasPrice = 1) {
    kc = std::make_shared<secp::Keychain>(secp::Keychain::NewKeychain(keys));
    auto c = std::make_shared<builder::Context>();
    c->NetworkID = 12345;
    c->UTXOAssetID = TestAsset(1);
    c->ComplexityWeights = weights;
    c->GasPrice = gasPrice;
    context = c;
    store = common::NewUTXOs();
    view = common::NewChainUTXOs(constants::PlatformChainID, store);
    // Starts with no known transactions, so network owners are learnt only from transactions
    // accepted later.
    be = NewBackend(context, view, {});
    b = builder::New(kc->Addrs, context, be);
    s = signer::New(kc, be);
    node = std::make_shared<FakeNode>();
    api = std::make_shared<vms::platformvm::Client>(node);
    client = NewClient(api, be);
    w = NewWallet(client, b, s);
  }

  // The index must be below the number of keys given to the constructor.
  ids::ShortID Addr(size_t i = 0) const { return kc->Keys[i].Address(); }

  // Both chain arguments are the platform chain, the one the view is built for and Held asks
  // about.
  void Fund(const common::UTXOPtr& u) {
    (void)store->AddUTXO({}, constants::PlatformChainID, constants::PlatformChainID, u);
  }

  std::vector<common::UTXOPtr> Held() const { return *view->UTXOs({}, constants::PlatformChainID); }

  std::shared_ptr<secp::Keychain> kc;
  std::shared_ptr<const builder::Context> context;
  std::shared_ptr<common::UTXOStore> store;
  std::shared_ptr<common::ChainUTXOs> view;
  std::shared_ptr<Backend> be;
  std::shared_ptr<builder::Builder> b;
  std::shared_ptr<signer::Signer> s;
  std::shared_ptr<FakeNode> node;
  std::shared_ptr<vms::platformvm::Client> api;
  std::shared_ptr<p::wallet::Client> client;
  std::shared_ptr<p::wallet::Wallet> w;
};

// The fee of a one-input CreateNetworkTx without change at the World's
// prices, learnt from a probe over one large UTXO whose change output (one
// address: 81 gas at unit weights) pays for itself.
inline uint64_t FeeWithoutChange(uint64_t minIssuanceTime) {
  World w;
  constexpr uint64_t big = 1'000'000'000;
  w.Fund(MakeUTXO(ids::ID(), 0, w.context->UTXOAssetID, big, OwnedBy(w.Addr())));
  std::vector<common::Option> ops = {common::WithMinIssuanceTime(minIssuanceTime)};
  // The probe has one input and a one-address owner, so the result fits only transactions of that
  // shape.
  auto tx = w.b->NewCreateNetworkTx(OwnedBy(w.Addr()), ops);
  // Zero means the probe could not be built; it is not a fee.
  if (!tx) return 0;
  uint64_t change = 0;
  for (const auto& o : (*tx)->Outputs()) change += o.Out->Amount();
  // What the input loses is the fee including the change output. If change were 999,999,000, the
  // fee paid would be 1,000 and the result 919.
  return big - change - 81;
}

}  // namespace kiv::node::wallet::chain::p::testutil

#endif  // KIV_NODE_WALLET_CHAIN_P_TESTUTIL_FIXTURE_H_
