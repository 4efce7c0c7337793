/*
 * Maps network numbers to records owned by the caller; registering locks exclusively, while
 * lookups share the lock.
 */
#include "constants/chain_registry.h"

#include <mutex>

namespace kiv::constants {

ChainRegistry DefaultRegistry;

void ChainRegistry::RegisterConfig(ChainConfig& config) {
  std::unique_lock lock(mu_);
  // The key is read once, so changing NetworkID later does not move the entry.
  configs_[config.NetworkID] = &config;
}

std::optional<ChainConfig> ChainRegistry::Get(uint32_t networkID) const {
  std::shared_lock lock(mu_);
  auto it = configs_.find(networkID);
  if (it == configs_.end()) return std::nullopt;
  return *it->second;
}

}  // namespace kiv::constants
