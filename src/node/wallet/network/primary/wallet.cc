/*
 * Assembles a ready wallet from a node's address and a keychain. MakeWallet calls FetchState,
 * which reads the fee and chain settings and then fills one UTXO store for each pair of enabled
 * chains. MakeWallet next fetches the requested P-chain transactions and builds the P and X parts
 * over views of that same store. Every step stops at its first error, so no partly built wallet is
 * returned.
 */
#include "node/wallet/network/primary/wallet.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "constants/chain_ids.h"
#include "crypto/hash/hashing.h"
#include "math/safe_math.h"
#include "node/wallet/chain/p/backend.h"
#include "node/wallet/chain/p/builder/builder.h"
#include "node/wallet/chain/p/client.h"
#include "node/wallet/chain/p/signer/signer.h"
#include "utxo/parse.h"

namespace kiv::node::wallet::network::primary {

namespace pb = chain::p::builder;

std::shared_ptr<KeychainAdapter> NewKeychainAdapter(utxo::secp256k1fx::Keychain kc) {
  return std::make_shared<KeychainAdapter>(std::move(kc));
}

// Alias "X" gives the path /v1/bc/X after the URI. The requester is built from endpoint_, so
// endpoint_ must be declared before it: members are initialised in declaration order.
XClient::XClient(std::string_view uri, std::string_view chainAlias)
    : endpoint_(std::string(uri) + "/v1/bc/" + std::string(chainAlias)),
      requester_(rpc::NewEndpointRequester(endpoint_)) {}

Wallet NewWallet(std::shared_ptr<chain::p::wallet::Wallet> p, std::shared_ptr<chain::x::Wallet> x) {
  return Wallet{std::move(p), std::move(x)};
}

// Network ID, fee weights and gas price come from the node, while the static fees are constants
// set here.
Result<pb::Context> NewContextFromClients(const sdk::info::Client& info, const vms::platformvm::Client& p) {
  auto networkID = info.GetNetworkID();
  if (!networkID) return Fail(networkID.error());
  auto asset = p.GetStakingAssetID(constants::PrimaryNetworkID);
  if (!asset) return Fail(asset.error());
  ids::ID assetID = *asset;
  // A variable that is set but empty counts as unset, and a malformed ID is an error rather than a
  // fallback to the node's asset. The node is asked for its asset first in either case.
  if (const char* o = std::getenv(std::string(utxoAssetOverrideEnv).c_str()); o != nullptr && *o != '\0') {
    auto parsed = ids::FromString(o);
    if (!parsed) return Fail(parsed.error());
    assetID = *parsed;
  }
  auto feeConfig = p.GetFeeConfig();
  if (!feeConfig) return Fail(feeConfig.error());
  auto feeState = p.GetFeeState();
  if (!feeState) return Fail(feeState.error());
  // Twice the current price leaves room for the price to rise before the
  // transaction lands; a price too large to double is refused.
  auto price = math::Mul(gasPriceMultiplier, feeState->price);
  if (!price) return Fail(price.error());

  pb::Context ctx;
  ctx.NetworkID = *networkID;
  ctx.UTXOAssetID = assetID;
  ctx.ComplexityWeights = feeConfig->Weights;
  ctx.GasPrice = *price;
  ctx.StaticFeeConfig = vms::platformvm::txs::fee::StaticConfig{
      .TxFee = 1'000,
      .CreateAssetTxFee = 10'000,
      .CreateNetworkTxFee = 1'000'000,
      .TransformChainTxFee = 0,
      .CreateChainTxFee = 1'000'000,
      .AddNetworkValidatorFee = 0,
      .AddNetworkDelegatorFee = 0,
      .AddChainValidatorFee = 1'000,
      .AddChainDelegatorFee = 1'000,
  };
  return ctx;
}

// Recognises a node without an X chain by its error text, as no error value is compared.
// Lower-casing both sides makes "There is no ID with alias: X" match whatever its capitals.
bool isXChainNotEnabled(const Error& err) {
  std::string text(err.message());
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("there is no id with alias: x") != std::string::npos ||
         text.find("no chain with alias") != std::string::npos;
}

// Copies every page of one source and destination pair into the store. On failure the records
// already added stay there, so the caller has to discard the store, as FetchState does.
Result<void> AddAllUTXOs(common::UTXOStore& store, const UTXOClient& client, std::span<const ids::ShortID> addrs,
                         const ids::ID& sourceChainID, const ids::ID& destinationChainID) {
  const std::string source = sourceChainID == destinationChainID ? std::string() : sourceChainID.String();
  const auto ctx = common::Context::Background();
  ids::ShortID startAddr;
  ids::ID startUTXO;
  for (;;) {
    auto page = client.GetAtomicUTXOs(addrs, source, fetchLimit, startAddr, startUTXO);
    if (!page) return Fail(page.error());
    for (const auto& b : page->utxos) {
      auto u = utxo::ParseUTXO(b);
      if (!u) return Fail(u.error());
      if (auto r = store.AddUTXO(ctx, sourceChainID, destinationChainID, std::make_shared<utxo::UTXO>(std::move(*u)));
          !r) {
        return Fail(r.error());
      }
    }
    // A short page is the last one. If the total is an exact multiple of fetchLimit, one more
    // request returns an empty page and ends the loop here.
    if (page->utxos.size() < fetchLimit) return {};
    // A full page that ends where it started would be asked for again and
    // again: a node that does not advance its cursor ends the fetch.
    if (page->endAddress == startAddr && page->endUTXO == startUTXO) return Fail(ErrPagingStuck);
    startAddr = page->endAddress;
    startUTXO = page->endUTXO;
  }
}

Result<KIVState> FetchState(std::string_view uri, const math::set::Set<ids::ShortID>& addrs) {
  sdk::info::Client info(uri);
  auto pClient = std::make_shared<vms::platformvm::Client>(uri);

  auto pctx = NewContextFromClients(info, *pClient);
  if (!pctx) return Fail(pctx.error());
  // The client had to exist before the network ID was known, since the context is partly read
  // through it.
  pClient->SetNetworkID(pctx->NetworkID);

  chain::x::Context xctx;
  // Only the error for an absent X chain is tolerated; a failed connection, for instance, must not
  // pass for a node without X.
  if (auto x = chain::x::NewContextFromClients(info, pctx->UTXOAssetID, 1'000'000, 10'000'000); x) {
    xctx = *x;
  } else if (isXChainNotEnabled(x.error())) {
    // The empty blockchain ID marks X as disabled, and the chain list below relies on it.
    xctx = chain::x::Context{.NetworkID = pctx->NetworkID,
                             .BlockchainID = ids::Empty,
                             .UTXOAssetID = pctx->UTXOAssetID,
                             .BaseTxFee = 1'000'000,
                             .CreateAssetTxFee = 10'000'000};
  } else {
    return Fail(x.error());
  }

  auto xClient = std::make_shared<XClient>(uri, "X");
  auto store = common::NewUTXOs();
  const std::vector<ids::ShortID> addrList = addrs.List();

  PUTXOClient pUTXOs(pClient);
  // The list holds plain pointers, so pUTXOs and xClient must stay alive until the loops end.
  // xClient is moved into the result only afterwards.
  std::vector<std::pair<ids::ID, const UTXOClient*>> chains = {{constants::PlatformChainID, &pUTXOs}};
  if (xctx.BlockchainID != ids::Empty) chains.emplace_back(xctx.BlockchainID, xClient.get());
  // The destination chain's client is the one asked. With both chains the pairs are P to P, X to
  // P, P to X and X to X; with P alone there is a single fetch.
  for (const auto& [dest, client] : chains) {
    for (const auto& [src, _] : chains) {
      if (auto r = AddAllUTXOs(*store, *client, addrList, src, dest); !r) return Fail(r.error());
    }
  }
  return KIVState{.PClient = std::move(pClient),
                  .PCTX = std::make_shared<pb::Context>(*pctx),
                  .XClient = std::move(xClient),
                  .XCTX = std::make_shared<chain::x::Context>(xctx),
                  .UTXOs = std::move(store)};
}

Result<Wallet> MakeWallet(const WalletConfig& config) {
  // Checked first because the next line dereferences the keychain.
  if (!config.KIVKeychain) return Fail(Error::New("wallet: no keychain"));
  const auto& addrs = config.KIVKeychain->Addresses();
  auto state = FetchState(config.URI, addrs);
  if (!state) return Fail(state.error());

  TxMap own;
  // Fetched transactions go into the caller's map when one is given, replacing entries with the
  // same ID. They stay there even if a later step fails.
  TxMap& txMap = config.PChainTxs != nullptr ? *config.PChainTxs : own;
  for (const auto& id : config.PChainTxsToFetch) {
    auto bytes = state->PClient->GetTx(id);
    if (!bytes) return Fail(bytes.error());
    // The owner the wallet will trust comes from these bytes: they must be
    // the transaction that was asked for.
    ids::ID got(crypto::hash::ComputeHash256Array(*bytes));
    // A transaction's ID is the SHA-256 hash of its bytes, so the comparison needs no parsing and
    // comes before it.
    if (got != id) return Fail(Errorf("{}: asked for {}, got {}", ErrTxIDMismatch, id.String(), got.String()));
    auto tx = txs::Parse(std::span<const uint8_t>(*bytes));
    if (!tx) return Fail(tx.error());
    txMap[id] = std::make_shared<txs::Tx>(std::move(*tx));
  }

  auto pUTXOs = common::NewChainUTXOs(constants::PlatformChainID, state->UTXOs);
  // The builder, signer and client below all share this backend, and so the same view of the
  // store.
  auto pBackend = chain::p::NewBackend(state->PCTX, pUTXOs, txMap);
  auto pBuilder = pb::New(addrs, state->PCTX, pBackend);
  auto pSigner = chain::p::signer::New(config.KIVKeychain, pBackend);

  // With X disabled this view has the empty ID, under which nothing was filed, so it starts out
  // with nothing to list.
  auto xUTXOs = common::NewChainUTXOs(state->XCTX->BlockchainID, state->UTXOs);
  auto xBackend = std::make_shared<chain::x::Backend>(xUTXOs, state->XCTX);
  auto xBuilder = std::make_shared<chain::x::Builder>(addrs, state->XCTX, xBackend);

  auto pClient = chain::p::NewClient(state->PClient, pBackend);
  auto pWallet = chain::p::NewWallet(pClient, pBuilder, pSigner);
  auto xWallet = std::make_shared<chain::x::Wallet>(xBuilder, xBackend);
  return NewWallet(std::move(pWallet), std::move(xWallet));
}

}  // namespace kiv::node::wallet::network::primary
