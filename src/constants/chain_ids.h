// The primary network and the well-known chain IDs.
#ifndef KIV_CONSTANTS_CHAIN_IDS_H_
#define KIV_CONSTANTS_CHAIN_IDS_H_

#include "ids/id.h"

namespace kiv::constants {

// The tests hold this to be the zero ID. An unset chain field of a ChainConfig has the same value,
// so the two cannot be told apart by comparison.
inline constexpr ids::ID PrimaryNetworkID = ids::Empty;

inline constexpr ids::ID PlatformChainID = ids::PChainID;
inline constexpr ids::ID XChainID = ids::XChainID;
inline constexpr ids::ID CChainID = ids::CChainID;
inline constexpr ids::ID QChainID = ids::QChainID;
inline constexpr ids::ID AChainID = ids::AChainID;
inline constexpr ids::ID BChainID = ids::BChainID;
inline constexpr ids::ID MChainID = ids::MChainID;
inline constexpr ids::ID FChainID = ids::FChainID;
inline constexpr ids::ID ZChainID = ids::ZChainID;
// The default configs leave their G and K fields unset although both IDs are named here.
inline constexpr ids::ID GChainID = ids::GChainID;
inline constexpr ids::ID KChainID = ids::KChainID;
inline constexpr ids::ID DChainID = ids::DChainID;

}  // namespace kiv::constants

#endif  // KIV_CONSTANTS_CHAIN_IDS_H_
