/*
 * Creates a network and a chain for each requested brand, or reuses a listed chain of the same
 * name, then writes the result and, if asked, the alias patch. Run queries the balance and the
 * chain list, syncs a wallet, handles the brands in order and writes the documents last. An error
 * midway thus returns without documents although earlier transactions may already be issued; a
 * later run can pick up finished chains by name unless ForceNew is set. The main wallet is
 * replaced after each new chain, so the next brand starts from fresh state.
 */
#include "cmd/run/run.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "cmd/documents.h"
#include "cmd/log.h"
#include "cmd/run/chain_listing.h"
#include "node/wallet/network/primary/wallet.h"
#include "sdk/info/client.h"
#include "sdk/platformvm/client.h"
#include "utxo/secp256k1fx/keychain.h"

namespace kiv::cmd::run {

namespace primary = node::wallet::network::primary;
namespace secp = utxo::secp256k1fx;

void RealSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Renders {a: 1, b: 2} as "map[a:1 b:2]" and an empty map as "map[]"; std::map keeps the keys
// sorted, so the text is stable.
std::string amountMap(const std::map<std::string, rpc::Uint64>& m) {
  std::string s = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) s += " ";
    first = false;
    s += fmt::format("{}:{}", k, v.value);
  }
  return s + "]";
}

// The balance reply with its fields' names and values.
std::string renderBalance(const sdk::platformvm::GetBalanceResponse& b) {
  std::string ids = "[";
  for (size_t i = 0; i < b.utxoIDs.size(); ++i) {
    if (i > 0) ids += " ";
    // Doubled braces print as single ones; of the three at the end, the first closes the
    // placeholder.
    ids += fmt::format("{{TxID:{} OutputIndex:{}}}", b.utxoIDs[i].txID.String(), b.utxoIDs[i].outputIndex);
  }
  ids += "]";
  return fmt::format(
      "{{Balance:{} Unlocked:{} LockedStakeable:{} LockedNotStakeable:{} Balances:{} Unlockeds:{} "
      "LockedStakeables:{} LockedNotStakeables:{} UTXOIDs:{}}}",
      b.balance.value, b.unlocked.value, b.lockedStakeable.value, b.lockedNotStakeable.value, amountMap(b.balances),
      amountMap(b.unlockeds), amountMap(b.lockedStakeables), amountMap(b.lockedNotStakeables), ids);
}

struct existing {
  ids::ID networkID;
  ids::ID chainID;
};

Error fatal(std::string text) { return Error::New(text); }

}  // namespace

Result<void> Run(const Inputs& in, const Sleeper& sleep) {
  const std::string& env = in.Env;
  std::vector<crypto::secp256k1::PrivateKey> keys = {in.Key};
  auto kc = primary::NewKeychainAdapter(secp::Keychain::NewKeychain(keys));
  const ids::ShortID fundingAddr = in.Key.Address();

  // The node ID serves the log alone, so a failed lookup is passed over in silence.
  if (auto node = sdk::info::Client(in.URI).GetNodeID(); node) {
    Logf("[{}] connected to kivd node {}", env, node->nodeID.String());
  }

  std::vector<ids::ShortID> addrs = {fundingAddr};
  auto balance = sdk::platformvm::Client(in.URI).GetBalance(addrs);
  // The balance is merely logged, yet failing to read it ends the run here, before any transaction
  // is issued.
  if (!balance) return Fail(fatal(fmt::format("getBalance: {}", balance.error().message())));
  Logf("[{}] P-chain balance of {}: {}", env, in.ControlKey, renderBalance(*balance));

  std::map<std::string, existing> existingChains;
  if (in.ForceNew) {
    Logf("[{}] FORCE-NEW: skipping pre-existing-chain detection; every brand will issue a fresh CreateChainTx", env);
  } else if (auto rows = platformGetBlockchains(in.URI); !rows) {
    // A failed listing does not stop the run: existingChains stays empty and each brand is created
    // anew.
    Logf("WARN platform.getBlockchains failed: {} (assuming no pre-existing chains)", rows.error().message());
  } else {
    // Both sides are lowercased, so a chain named "Tirva" matches the brand "tirva". The pointers
    // refer into rows, which is not changed while they are in use.
    std::map<std::string, const platformBlockchain*> byName;
    for (const auto& r : *rows) byName[lower(r.Name)] = &r;  // a later row replaces an earlier one
    for (const auto& b : in.Brands) {
      auto it = byName.find(lower(b.brand));
      if (it == byName.end()) continue;
      // The IDs are copied because rows ends with this if statement. The key is the brand as
      // spelled in the inputs, which the loop below looks up exactly.
      existingChains[b.brand] = existing{it->second->NetworkID, it->second->ID};
      Logf("[{}/{}] pre-existing chain: chainID={} networkID={} (skipping CreateChainTx)", env, b.brand,
           it->second->ID.String(), it->second->NetworkID.String());
    }
  }

  // The list names P-chain transactions to load during the sync: none for a general wallet, the
  // new network's ID for the one that creates a chain on it.
  auto config = [&](std::vector<ids::ID> fetch) {
    return primary::WalletConfig{
        .URI = in.URI, .KIVKeychain = kc, .EVMKeychain = kc, .PChainTxsToFetch = std::move(fetch)};
  };
  auto wallet = primary::MakeWallet(config({}));
  if (!wallet) return Fail(fatal(fmt::format("wallet sync: {}", wallet.error().message())));

  const ids::ID feeAsset = wallet->X()->Builder()->Context().UTXOAssetID;
  auto held = wallet->P()->Builder()->GetBalance();
  if (!held) return Fail(fatal(fmt::format("P balance: {}", held.error().message())));
  // An asset missing from the map means a zero balance, and at() must not be called for it.
  uint64_t kiv = held->contains(feeAsset) ? held->at(feeAsset) : 0;
  Logf("[{}] initial P-chain wallet KIV={} nKIV (assetID={})", env, kiv, feeAsset.String());

  result doc{.Env = env,
             .URI = in.URI,
             .ControlKey = in.ControlKey,
             .VMID = in.VMID.String(),
             .GeneratedAt = FormatRFC3339(std::time(nullptr)),
             .Chains = {}};
  const secp::OutputOwners owner(0, 1, {fundingAddr});

  for (size_t i = 0; i < in.Brands.size(); ++i) {
    const std::string& brand = in.Brands[i].brand;
    Logf("[{}/{}] === processing ===", env, brand);
    // Reused brands leave the loop turn before the genesis lookup, so they need no genesis and
    // issue no transaction.
    if (auto it = existingChains.find(brand); it != existingChains.end()) {
      Logf("[{}/{}] REUSE: chainID={} networkID={}", env, brand, it->second.chainID.String(),
           it->second.networkID.String());
      doc.Chains[brand] = chainRow{it->second.networkID.String(), it->second.chainID.String(), true};
      continue;
    }
    const std::string* genesis = nullptr;
    for (const auto& g : in.Genesis) {
      if (g.brand == brand) genesis = &g.genesis;
    }
    if (genesis == nullptr) return Fail(fatal(fmt::format("[{}/{}] no genesis loaded", env, brand)));

    Logf("[{}/{}] IssueCreateNetworkTx", env, brand);
    // Err is a result, not a flag: it tests false when it holds an error, and Tx is read after
    // that test.
    auto net = wallet->P()->IssueCreateNetworkTx(owner);
    // An aborted or dropped transaction comes back as an error too: its ID
    // never reaches the documents.
    if (!net.Err) return Fail(fatal(fmt::format("[{}/{}] create network: {}", env, brand, net.Err.error().message())));
    const ids::ID networkID = net.Tx->ID();
    Logf("[{}/{}] networkID={}", env, brand, networkID.String());

    sleep(networkSettle);
    std::optional<primary::Wallet> synced;
    std::string lastErr;
    // A failed attempt is followed by a backoff, the last one included, so giving up costs
    // networkSettle plus resyncAttempts times resyncBackoff in sleeps.
    for (int attempt = 1; attempt <= resyncAttempts; ++attempt) {
      auto w = primary::MakeWallet(config({networkID}));
      if (w) {
        synced = std::move(*w);
        break;
      }
      lastErr = std::string(w.error().message());
      Logf("[{}/{}] wallet re-sync attempt {}: {}", env, brand, attempt, lastErr);
      sleep(resyncBackoff);
    }
    if (!synced) return Fail(fatal(fmt::format("[{}/{}] wallet re-sync failed: {}", env, brand, lastErr)));

    Logf("[{}/{}] IssueCreateChainTx vmID={} chainName={} genesisBytes={}", env, brand, in.VMID.String(), brand,
         genesis->size());
    std::span<const uint8_t> g(reinterpret_cast<const uint8_t*>(genesis->data()), genesis->size());
    // Issued through synced, not wallet, because synced was loaded with this network's
    // transaction. The span g views the genesis text held by the inputs without copying it.
    auto chain = synced->P()->IssueCreateChainTx(networkID, g, in.VMID, {}, brand);
    if (!chain.Err) return Fail(fatal(fmt::format("[{}/{}] create chain: {}", env, brand, chain.Err.error().message())));
    const ids::ID chainID = chain.Tx->ID();
    Logf("[{}/{}] chainID={}", env, brand, chainID.String());

    // The network was issued through one wallet and the chain through another, so neither has
    // issued both. A new sync gives the next brand a view that does not rest on either one's local
    // state.
    auto after = primary::MakeWallet(config({}));
    if (!after) return Fail(fatal(fmt::format("[{}/{}] post-chain wallet re-sync: {}", env, brand, after.error().message())));
    wallet = std::move(*after);
    doc.Chains[brand] = chainRow{networkID.String(), chainID.String(), false};
  }

  // The result goes first: if it cannot be written no patch is attempted, and if the patch fails
  // the result is already in place.
  if (auto r = WriteResult(doc, in.Output); !r) return Fail(r.error());
  if (!in.ApplyAliases.empty()) {
    if (auto r = writeAliasesPatch(in.ApplyAliases, env, in.Brands, doc.Chains); !r) return Fail(r.error());
  }
  return {};
}

}  // namespace kiv::cmd::run
