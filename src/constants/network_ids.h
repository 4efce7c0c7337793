// Network IDs, their names and bech32 human-readable prefixes.
#ifndef KIV_CONSTANTS_NETWORK_IDS_H_
#define KIV_CONSTANTS_NETWORK_IDS_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "ids/id.h"
#include "math/set/set.h"
#include "timer/time.h"

namespace kiv::constants {

inline constexpr uint32_t MainnetID = 1;
inline constexpr uint32_t TestnetID = 2;
inline constexpr uint32_t DevnetID = 3;
inline constexpr uint32_t LocalID = 1337;
inline constexpr uint32_t CustomID = 0;
inline constexpr uint32_t UnitTestID = 369;

inline constexpr uint32_t KivMainnetID = MainnetID;
inline constexpr uint32_t KivTestnetID = TestnetID;
inline constexpr uint32_t LocalNetworkID = LocalID;

// EVM chain IDs of the networks.
inline constexpr uint32_t MainnetChainID = 96369;
inline constexpr uint32_t TestnetChainID = 96368;
inline constexpr uint32_t DevnetChainID = 96370;
inline constexpr uint32_t LocalChainID = 31337;

inline constexpr const char* MainnetName = "mainnet";
inline constexpr const char* TestnetName = "testnet";
inline constexpr const char* DevnetName = "devnet";
inline constexpr const char* LocalName = "local";
inline constexpr const char* CustomName = "custom";
inline constexpr const char* UnitTestName = "testing";

inline constexpr const char* MainnetHRP = "kiv";
inline constexpr const char* TestnetHRP = "test";
inline constexpr const char* DevnetHRP = "dev";
inline constexpr const char* LocalHRP = "local";
inline constexpr const char* CustomHRP = "custom";
inline constexpr const char* UnitTestHRP = "testing";
inline constexpr const char* FallbackHRP = "custom";

// Filled by Init; read-only afterwards. Both small network IDs and the EVM
// chain IDs of mainnet, testnet and devnet find an HRP.
extern std::unordered_map<uint32_t, std::string> NetworkIDToHRP;
extern std::unordered_map<std::string, uint32_t> NetworkNameToNetworkID;
// Each HRP maps back to the small network ID only.
extern std::unordered_map<std::string, uint32_t> NetworkHRPToNetworkID;
extern math::set::Set<uint32_t> ProductionNetworkIDs;

// When the post-quantum consensus protocol takes effect, per network.
extern std::unordered_map<uint32_t, timer::Time> PQFinalityActivationTime;

// The bech32 prefix of `networkID`, or "custom" for an unknown network.
std::string GetHRP(uint32_t networkID);

// Token denominations, in the token's smallest unit.
inline constexpr uint64_t NanoKiv = 1;
inline constexpr uint64_t MicroKiv = 1;
inline constexpr uint64_t MilliKiv = 1'000;
inline constexpr uint64_t Kiv = 1'000'000;
inline constexpr uint64_t KiloKiv = 1'000'000'000;
inline constexpr uint64_t MegaKiv = 1'000'000'000'000;
inline constexpr uint64_t GigaKiv = 1'000'000'000'000'000;
inline constexpr uint64_t TeraKiv = 1'000'000'000'000'000'000;

// Proposal sets; filled by Init.
extern math::set::Set<uint32_t> ActivatedACPs;
extern math::set::Set<uint32_t> CurrentACPs;
extern math::set::Set<uint32_t> ScheduledACPs;
extern math::set::Set<uint32_t> CurrentKPs;
extern math::set::Set<uint32_t> ScheduledKPs;
extern math::set::Set<uint32_t> ActivatedKPs;

// Fills the tables of this package and registers the default chain configs.
void Init();

}  // namespace kiv::constants

#endif  // KIV_CONSTANTS_NETWORK_IDS_H_
