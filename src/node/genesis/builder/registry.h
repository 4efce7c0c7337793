// The genesis builder's catalogue of the fifteen chains, their VMs and
// aliases, and the aliases of the VMs and feature extensions.
#ifndef KIV_NODE_GENESIS_BUILDER_REGISTRY_H_
#define KIV_NODE_GENESIS_BUILDER_REGISTRY_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "ids/id.h"

namespace kiv::node::genesis::builder {

struct ChainSpec {
  std::string Letter;
  ids::ID VMID;
  std::vector<std::string> Aliases;
  std::string Name;
};

// All filled by Init (after constants); read-only afterwards.
extern std::vector<ChainSpec> Registry;  // P, X, C, D, Q, A, B, M, F, Z, G, K, I, O, R
extern std::unordered_map<std::string, ChainSpec> specsByLetter;

// The letter followed by the chain's aliases.
extern std::vector<std::string> PChainAliases, XChainAliases, CChainAliases, DChainAliases,
    QChainAliases, AChainAliases, BChainAliases, MChainAliases, FChainAliases, ZChainAliases,
    GChainAliases, KChainAliases, IChainAliases, OChainAliases, RChainAliases;

// Feature-extension ID (its name zero-padded) to a one-element list of the name.
extern std::unordered_map<ids::ID, std::vector<std::string>> fxVMAliases;
// VM or feature-extension ID to its aliases (without the chain letter).
extern std::unordered_map<ids::ID, std::vector<std::string>> VMAliases;

// The feature-extension names, in the order their aliases are made.
extern const char* const kFxNames[9];

void Init();

}  // namespace kiv::node::genesis::builder

#endif  // KIV_NODE_GENESIS_BUILDER_REGISTRY_H_
