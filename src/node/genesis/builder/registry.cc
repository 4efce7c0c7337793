/*
 * Builds the chain and feature-extension tables from one list of rows. Init writes Registry first,
 * indexes it by letter, derives the per-chain alias lists from that index, and finally merges
 * chain and extension aliases into VMAliases. Each stage reads the one before it, so their order
 * matters. The tables are plain globals without a lock, so Init must finish before other threads
 * read them.
 */
#include "node/genesis/builder/registry.h"

#include <algorithm>
#include <utility>

#include "constants/vm_ids.h"

namespace kiv::node::genesis::builder {

std::vector<ChainSpec> Registry;
std::unordered_map<std::string, ChainSpec> specsByLetter;
std::vector<std::string> PChainAliases, XChainAliases, CChainAliases, DChainAliases, QChainAliases,
    AChainAliases, BChainAliases, MChainAliases, FChainAliases, ZChainAliases, GChainAliases,
    KChainAliases, IChainAliases, OChainAliases, RChainAliases;
std::unordered_map<ids::ID, std::vector<std::string>> fxVMAliases;
std::unordered_map<ids::ID, std::vector<std::string>> VMAliases;

const char* const kFxNames[9] = {"secp256k1fx", "nftfx",       "propertyfx",
                                 "mldsafx",     "slhdsafx",    "ed25519fx",
                                 "secp256r1fx", "schnorrfx",   "bls12381fx"};

namespace {

// The bytes after the name stay zero. The name must fit in ids::IDLen bytes, as the copy sets no
// limit itself.
ids::ID FxID(std::string_view name) {
  std::array<uint8_t, ids::IDLen> b{};
  std::copy(name.begin(), name.end(), b.begin());
  return ids::ID(b);
}

std::vector<std::string> LetterAliases(const std::string& letter) {
  // A lookup with find leaves the map unchanged for an unknown letter, where operator[] would
  // insert a blank row. For "P" the result is "P", "platform".
  auto it = specsByLetter.find(letter);
  if (it == specsByLetter.end()) return {};
  std::vector<std::string> out{letter};
  out.insert(out.end(), it->second.Aliases.begin(), it->second.Aliases.end());
  return out;
}

}  // namespace

void Init() {
  namespace c = kiv::constants;
  Registry = {
      {"P", c::PlatformVMID, {"platform"}, "P-Chain"},
      {"X", c::XVMID, {"xvm"}, "X-Chain"},
      {"C", c::EVMID, {"evm"}, "C-Chain"},
      {"D", c::DexVMID, {"dex", "dexvm"}, "D-Chain"},
      {"Q", c::QuantumVMID, {"quantum", "quantumvm", "pq"}, "Q-Chain"},
      {"A", c::AIVMID, {"attest", "ai", "aivm"}, "A-Chain"},
      {"B", c::BridgeVMID, {"bridge", "bridgevm"}, "B-Chain"},
      {"M", c::MPCVMID, {"mpc", "mpcvm"}, "M-Chain"},
      {"F", c::FHEVMID, {"fhe", "fhevm"}, "F-Chain"},
      {"Z", c::ZKVMID, {"zk", "zkvm"}, "Z-Chain"},
      {"G", c::GraphVMID, {"graph", "graphvm", "dgraph"}, "G-Chain"},
      {"K", c::KeyVMID, {"key", "keyvm"}, "K-Chain"},
      {"I", c::IdentityVMID, {"identity", "identityvm", "id"}, "I-Chain"},
      {"O", c::OracleVMID, {"oracle", "oraclevm", "feed"}, "O-Chain"},
      {"R", c::RelayVMID, {"relay", "relayvm", "msg"}, "R-Chain"},
  };
  // Clearing first means a repeated Init leaves no stale entries; assigning to Registry already
  // replaces its old rows.
  specsByLetter.clear();
  for (const ChainSpec& s : Registry) specsByLetter[s.Letter] = s;

  // Pairs hold pointers to the global lists, so the loop below fills the globals themselves. A new
  // chain needs a row in Registry and an entry here, or its list stays empty.
  std::pair<std::vector<std::string>*, const char*> lists[] = {
      {&PChainAliases, "P"}, {&XChainAliases, "X"}, {&CChainAliases, "C"}, {&DChainAliases, "D"},
      {&QChainAliases, "Q"}, {&AChainAliases, "A"}, {&BChainAliases, "B"}, {&MChainAliases, "M"},
      {&FChainAliases, "F"}, {&ZChainAliases, "Z"}, {&GChainAliases, "G"}, {&KChainAliases, "K"},
      {&IChainAliases, "I"}, {&OChainAliases, "O"}, {&RChainAliases, "R"},
  };
  for (auto& [list, letter] : lists) *list = LetterAliases(letter);

  fxVMAliases.clear();
  for (const char* name : kFxNames) fxVMAliases[FxID(name)] = {name};

  VMAliases.clear();
  // Here the aliases go in without the letter, so the platform VM maps to "platform" alone. Two
  // rows sharing a VMID would leave just the later one's aliases.
  for (const ChainSpec& s : Registry) VMAliases[s.VMID] = s.Aliases;
  // Needs fxVMAliases to be filled already; the nine extensions join the fifteen chain VMs for 24
  // entries.
  for (const auto& [id, aliases] : fxVMAliases) VMAliases[id] = aliases;
}

}  // namespace kiv::node::genesis::builder
