// The built-in chain configurations of the public Ethereum networks, of the
// platform's EVM networks and of a test network, with their genesis hashes
// and names. Filled by Init; read-only afterwards.
#ifndef KIV_ETHDATA_PARAMS_NETWORKS_H_
#define KIV_ETHDATA_PARAMS_NETWORKS_H_

#include <map>
#include <string>

#include <gmpxx.h>

#include "ethcommon/types.h"
#include "ethdata/params/config.h"

namespace kiv::ethdata::params {

inline constexpr BlobConfig DefaultCancunBlobConfig{3, 6, 3'338'477};
inline constexpr BlobConfig DefaultPragueBlobConfig{6, 9, 5'007'716};
inline constexpr BlobConfig DefaultOsakaBlobConfig{6, 9, 5'007'716};
inline constexpr BlobConfig DefaultBPO1BlobConfig{10, 15, 8'346'193};
inline constexpr BlobConfig DefaultBPO2BlobConfig{14, 21, 11'684'671};

extern ethcommon::Hash MainnetGenesisHash;
extern ethcommon::Hash HoleskyGenesisHash;
extern ethcommon::Hash SepoliaGenesisHash;
extern ethcommon::Hash HoodiGenesisHash;
extern ethcommon::Hash KivMainnetGenesisHash;
extern ethcommon::Hash KivTestnetGenesisHash;  // all zero

// The total difficulty at which the main network left proof of work.
extern mpz_class MainnetTerminalTotalDifficulty;

extern ChainConfig MainnetChainConfig;
extern ChainConfig HoleskyChainConfig;
extern ChainConfig SepoliaChainConfig;
extern ChainConfig HoodiChainConfig;
extern ChainConfig KivMainnetChainConfig;
extern ChainConfig KivTestnetChainConfig;
// Every fork up to Gray Glacier at block 0, no time fork, never merged.
extern ChainConfig TestChainConfig;

// The rules of TestChainConfig at block 0, before the merge, at time 0.
extern Rules TestRules;

// Network names by the decimal text of the chain identifier.
extern std::map<std::string, std::string> NetworkNames;

}  // namespace kiv::ethdata::params

#endif  // KIV_ETHDATA_PARAMS_NETWORKS_H_
