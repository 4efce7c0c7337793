// Per-network chain configurations.
#ifndef KIV_CONSTANTS_CHAIN_REGISTRY_H_
#define KIV_CONSTANTS_CHAIN_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "ids/id.h"

namespace kiv::constants {

struct ChainConfig {
  uint32_t NetworkID = 0;
  ids::ID PChainID;
  ids::ID XChainID;
  ids::ID CChainID;
  ids::ID QChainID;
  ids::ID AChainID;
  ids::ID BChainID;
  ids::ID MChainID;
  ids::ID FChainID;
  ids::ID ZChainID;
  ids::ID GChainID;
  ids::ID KChainID;
  ids::ID DChainID;

  friend bool operator==(const ChainConfig&, const ChainConfig&) = default;
};

class ChainRegistry {
 public:
  using MigrateFunc = std::function<void(uint32_t, const ChainConfig&, const ChainConfig&)>;

  // Stores a reference to `config` (not a copy) under its NetworkID,
  // replacing any earlier one. `config` must outlive the registry's use.
  void RegisterConfig(ChainConfig& config);

  // A copy of the config stored for `networkID`, if any.
  std::optional<ChainConfig> Get(uint32_t networkID) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint32_t, ChainConfig*> configs_;
  std::vector<MigrateFunc> onMigrate_;
};

// The process-wide registry; holds the four default configs after Init.
extern ChainRegistry DefaultRegistry;

}  // namespace kiv::constants

#endif  // KIV_CONSTANTS_CHAIN_REGISTRY_H_
