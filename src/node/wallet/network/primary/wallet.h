// Wallet synchronisation and assembly: reads the node's network, staking
// asset and fee parameters into the builder contexts, fetches every UTXO the
// keychain's addresses hold on the platform chain (with those exported to it
// from the exchange chain) and the transactions the caller names, and puts
// the platform-chain and exchange-chain wallets together.
#ifndef KIV_NODE_WALLET_NETWORK_PRIMARY_WALLET_H_
#define KIV_NODE_WALLET_NETWORK_PRIMARY_WALLET_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "ethcommon/types.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "keychain/keychain.h"
#include "math/set/set.h"
#include "node/vms/platformvm/client.h"
#include "node/vms/platformvm/txs/tx.h"
#include "node/wallet/chain/p/builder/context.h"
#include "node/wallet/chain/p/wallet/wallet.h"
#include "node/wallet/chain/x/context.h"
#include "node/wallet/network/primary/common/utxos.h"
#include "rpc/requester.h"
#include "sdk/info/client.h"
#include "utxo/secp256k1fx/keychain.h"

namespace kiv::node::wallet::network::primary {

namespace txs = vms::platformvm::txs;

inline constexpr uint32_t fetchLimit = 1024;
inline constexpr uint64_t gasPriceMultiplier = 2;
inline constexpr std::string_view utxoAssetOverrideEnv = "KIV_WALLET_UTXO_ASSET_ID_OVERRIDE";

// A fetched transaction whose bytes do not hash to the ID it was asked for.
inline constexpr Sentinel ErrTxIDMismatch{"fetched transaction does not match its ID"};
// A full page of UTXOs whose end index is the one it was asked to start at.
inline constexpr Sentinel ErrPagingStuck{"utxo paging did not advance"};

class EVMKeychain {
 public:
  virtual ~EVMKeychain() = default;
  virtual const math::set::Set<ethcommon::Address>& EVMAddresses() const = 0;
  virtual std::pair<std::shared_ptr<keychain::Signer>, bool> GetByEVM(const ethcommon::Address& addr) const = 0;
};

// Presents the tool's secp256k1 keychain to the wallet.
class KeychainAdapter final : public keychain::Keychain, public EVMKeychain {
 public:
  explicit KeychainAdapter(utxo::secp256k1fx::Keychain kc) : kc_(std::move(kc)) {}
  const math::set::Set<ids::ShortID>& Addresses() const override { return kc_.Addresses(); }
  std::pair<std::shared_ptr<keychain::Signer>, bool> Get(const ids::ShortID& addr) const override {
    return kc_.Get(addr);
  }
  const math::set::Set<ethcommon::Address>& EVMAddresses() const override { return kc_.EVMAddrs; }
  // Nothing signs by EVM address here.
  std::pair<std::shared_ptr<keychain::Signer>, bool> GetByEVM(const ethcommon::Address&) const override {
    return {nullptr, false};
  }
  // One line per key with its position and address; never key material.
  std::string String() const { return kc_.PrefixedString(""); }

 private:
  utxo::secp256k1fx::Keychain kc_;
};

std::shared_ptr<KeychainAdapter> NewKeychainAdapter(utxo::secp256k1fx::Keychain kc);

using TxMap = std::unordered_map<ids::ID, std::shared_ptr<txs::Tx>>;

struct WalletConfig {
  std::string URI;
  std::shared_ptr<const keychain::Keychain> KIVKeychain;
  std::shared_ptr<const primary::EVMKeychain> EVMKeychain;  // carried, never read
  TxMap* PChainTxs = nullptr;                      // fetched transactions are added when given
  std::vector<ids::ID> PChainTxsToFetch;
};

// The one operation the UTXO fetch needs from a chain's client.
class UTXOClient {
 public:
  virtual ~UTXOClient() = default;
  virtual Result<vms::platformvm::UTXOPage> GetAtomicUTXOs(std::span<const ids::ShortID> addrs,
                                                          std::string_view sourceChain, uint32_t limit,
                                                          const ids::ShortID& startAddress,
                                                          const ids::ID& startUTXO) const = 0;
};

// The platform-chain client as a UTXOClient.
class PUTXOClient final : public UTXOClient {
 public:
  explicit PUTXOClient(std::shared_ptr<const vms::platformvm::Client> c) : c_(std::move(c)) {}
  Result<vms::platformvm::UTXOPage> GetAtomicUTXOs(std::span<const ids::ShortID> addrs, std::string_view sourceChain,
                                                  uint32_t limit, const ids::ShortID& startAddress,
                                                  const ids::ID& startUTXO) const override {
    return c_->GetAtomicUTXOs(addrs, sourceChain, limit, startAddress, startUTXO);
  }

 private:
  std::shared_ptr<const vms::platformvm::Client> c_;
};

// The exchange-chain client: bound to its endpoint, it sends nothing and its
// UTXO pages are always empty.
class XClient final : public UTXOClient {
 public:
  XClient(std::string_view uri, std::string_view chainAlias);
  Result<vms::platformvm::UTXOPage> GetAtomicUTXOs(std::span<const ids::ShortID>, std::string_view, uint32_t,
                                                  const ids::ShortID&, const ids::ID&) const override {
    return vms::platformvm::UTXOPage{};
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  std::shared_ptr<rpc::EndpointRequester> requester_;
};

struct KIVState {
  std::shared_ptr<vms::platformvm::Client> PClient;
  std::shared_ptr<chain::p::builder::Context> PCTX;
  std::shared_ptr<primary::XClient> XClient;
  std::shared_ptr<chain::x::Context> XCTX;
  std::shared_ptr<common::UTXOStore> UTXOs;
};

struct Wallet {
  std::shared_ptr<chain::p::wallet::Wallet> p;
  std::shared_ptr<chain::x::Wallet> x;
  const std::shared_ptr<chain::p::wallet::Wallet>& P() const { return p; }
  const std::shared_ptr<chain::x::Wallet>& X() const { return x; }
};

Wallet NewWallet(std::shared_ptr<chain::p::wallet::Wallet> p, std::shared_ptr<chain::x::Wallet> x);

// The platform builder context: network ID, staking asset (or the override
// of KIV_WALLET_UTXO_ASSET_ID_OVERRIDE), fee weights and twice the node's
// gas price (checked for overflow).
Result<chain::p::builder::Context> NewContextFromClients(const sdk::info::Client& info,
                                                         const vms::platformvm::Client& p);

// Whether a chain-ID error means the node has no exchange chain.
bool isXChainNotEnabled(const Error& err);

// Pages of fetchLimit UTXOs from `client`, parsed and filed under
// (source, destination). A short page ends the loop.
Result<void> AddAllUTXOs(common::UTXOStore& store, const UTXOClient& client, std::span<const ids::ShortID> addrs,
                         const ids::ID& sourceChainID, const ids::ID& destinationChainID);

Result<KIVState> FetchState(std::string_view uri, const math::set::Set<ids::ShortID>& addrs);

Result<Wallet> MakeWallet(const WalletConfig& config);

}  // namespace kiv::node::wallet::network::primary

#endif  // KIV_NODE_WALLET_NETWORK_PRIMARY_WALLET_H_
