// The node package's own upgrade schedules: the exchange-chain stop vertex
// and the epoch length per network.
#ifndef KIV_NODE_UPGRADE_UPGRADE_H_
#define KIV_NODE_UPGRADE_UPGRADE_H_

#include <chrono>

#include "ids/id.h"
#include "timer/time.h"

namespace kiv::node::upgrade {

struct Config {
  ids::ID XChainStopVertexID;
  std::chrono::nanoseconds EpochDuration{0};
};

// Set by Init.
extern kiv::timer::Time InitiallyActiveTime;
extern Config Mainnet;
extern Config Testnet;
extern Config Default;

void Init();

}  // namespace kiv::node::upgrade

#endif  // KIV_NODE_UPGRADE_UPGRADE_H_
