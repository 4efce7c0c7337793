/*
 * Defines the package's global tables, fills them in Init and registers four default chain
 * configs. Before Init the tables are empty, so GetHRP returns the fallback for any network.
 * Nothing here locks the tables, so Init must finish before other threads read them.
 */
#include "constants/network_ids.h"

#include "constants/chain_ids.h"
#include "constants/chain_registry.h"
#include "timer/time.h"

namespace kiv::constants {

std::unordered_map<uint32_t, std::string> NetworkIDToHRP;
std::unordered_map<std::string, uint32_t> NetworkNameToNetworkID;
std::unordered_map<std::string, uint32_t> NetworkHRPToNetworkID;
math::set::Set<uint32_t> ProductionNetworkIDs;
std::unordered_map<uint32_t, timer::Time> PQFinalityActivationTime;

math::set::Set<uint32_t> ActivatedACPs;
math::set::Set<uint32_t> CurrentACPs;
math::set::Set<uint32_t> ScheduledACPs;
math::set::Set<uint32_t> CurrentKPs;
math::set::Set<uint32_t> ScheduledKPs;
math::set::Set<uint32_t> ActivatedKPs;

namespace {

// The defaults differ in NetworkID alone; the chain IDs are the same on each network.
ChainConfig DefaultConfig(uint32_t networkID) {
  ChainConfig c;
  c.NetworkID = networkID;
  c.PChainID = PlatformChainID;
  c.XChainID = XChainID;
  c.CChainID = CChainID;
  c.QChainID = QChainID;
  c.AChainID = AChainID;
  c.BChainID = BChainID;
  c.MChainID = MChainID;
  c.FChainID = FChainID;
  c.ZChainID = ZChainID;
  c.DChainID = DChainID;
  // G and K have no chain on the default networks yet.
  return c;
}

// The registry holds references, so the defaults live as long as the process.
ChainConfig defaultMainnetConfig;
ChainConfig defaultTestnetConfig;
ChainConfig defaultDevnetConfig;
ChainConfig defaultCustomConfig;

}  // namespace

std::string GetHRP(uint32_t networkID) {
  // operator[] would insert an empty string for an unknown ID and so change a table that is meant
  // to be read-only.
  auto it = NetworkIDToHRP.find(networkID);
  // 31337 ends here and gives "custom", the same text as CustomID, so the result does not tell an
  // unknown network from the custom one.
  if (it == NetworkIDToHRP.end()) return FallbackHRP;
  return it->second;
}

void Init() {
  // Init assigns whole tables and does not add to them, so running it again gives the same
  // contents.
  ActivatedACPs = math::set::Of<uint32_t>({23, 24, 25, 30, 31, 41, 62, 77, 103, 118, 125, 131, 151});
  CurrentACPs = math::set::Of<uint32_t>({176});
  ScheduledACPs = math::set::Of<uint32_t>({176});
  CurrentKPs = math::set::Of<uint32_t>({176});
  ScheduledKPs = math::set::Of<uint32_t>({176});
  ActivatedKPs = math::set::Of<uint32_t>({176});

  NetworkNameToNetworkID = {
      {MainnetName, MainnetID}, {TestnetName, TestnetID}, {DevnetName, DevnetID},
      {LocalName, LocalID},     {CustomName, CustomID},   {UnitTestName, UnitTestID},
  };
  // Nine keys share six prefixes: 2 and 96368 both give "test".
  NetworkIDToHRP = {
      {MainnetID, MainnetHRP},      {TestnetID, TestnetHRP},      {DevnetID, DevnetHRP},
      {LocalID, LocalHRP},          {CustomID, CustomHRP},        {UnitTestID, UnitTestHRP},
      {MainnetChainID, MainnetHRP}, {TestnetChainID, TestnetHRP}, {DevnetChainID, DevnetHRP},
  };
  NetworkHRPToNetworkID = {
      {MainnetHRP, MainnetID}, {TestnetHRP, TestnetID}, {DevnetHRP, DevnetID},
      {LocalHRP, LocalID},     {CustomHRP, CustomID},   {UnitTestHRP, UnitTestID},
  };
  ProductionNetworkIDs = math::set::Of<uint32_t>({MainnetID, TestnetID, MainnetChainID, TestnetChainID});

  // A missing network has no activation time at all, which differs from LocalID's zero, the 1970
  // epoch and thus long past.
  PQFinalityActivationTime = {
      {TestnetID, timer::Unix(1732550400)},  // 2024-11-25T16:00:00Z
      {MainnetID, timer::Unix(1734368400)},  // 2024-12-16T17:00:00Z
      {LocalID, timer::Unix(0)},
  };

  // The configs are filled before they are registered because RegisterConfig reads NetworkID at
  // once. In the other order all four would be filed under 0 and replace one another.
  defaultMainnetConfig = DefaultConfig(MainnetID);
  defaultTestnetConfig = DefaultConfig(TestnetID);
  defaultDevnetConfig = DefaultConfig(DevnetID);
  defaultCustomConfig = DefaultConfig(CustomID);
  // DefaultRegistry is a global of another source file, so Init must not be called from a static
  // initialiser, where the registry might not be constructed yet.
  DefaultRegistry.RegisterConfig(defaultMainnetConfig);
  DefaultRegistry.RegisterConfig(defaultTestnetConfig);
  DefaultRegistry.RegisterConfig(defaultDevnetConfig);
  DefaultRegistry.RegisterConfig(defaultCustomConfig);
}

}  // namespace kiv::constants
