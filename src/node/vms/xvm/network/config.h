// Gossip settings of the exchange chain's network layer.
#ifndef KIV_NODE_VMS_XVM_NETWORK_CONFIG_H_
#define KIV_NODE_VMS_XVM_NETWORK_CONFIG_H_

#include <chrono>
#include <cstdint>

namespace kiv::node::vms::xvm::network {

// Groups gossip settings as plain values that can be copied and compared field by field. A
// default-constructed Config is all zeros; the working values are in DefaultConfig.
struct Config {
  std::chrono::nanoseconds MaxValidatorSetStaleness{0};
  int64_t TargetGossipSize = 0;
  double PushGossipPercentStake = 0;
  int64_t PushGossipNumValidators = 0;
  int64_t PushGossipNumPeers = 0;
  int64_t PushRegossipNumValidators = 0;
  int64_t PushRegossipNumPeers = 0;
  int64_t PushGossipDiscardedCacheSize = 0;
  std::chrono::nanoseconds PushGossipMaxRegossipFrequency{0};
  std::chrono::nanoseconds PushGossipFrequency{0};
  int64_t PullGossipPollSize = 0;
  std::chrono::nanoseconds PullGossipFrequency{0};
  std::chrono::nanoseconds PullGossipThrottlingPeriod{0};
  int64_t PullGossipThrottlingLimit = 0;
  int64_t ExpectedBloomFilterElements = 0;
  double ExpectedBloomFilterFalsePositiveProbability = 0;
  double MaxBloomFilterFalsePositiveProbability = 0;

  friend bool operator==(const Config&, const Config&) = default;
};

// The values are matched to fields by position: 20480 is TargetGossipSize, 0.9 is
// PushGossipPercentStake, and 100, 0, 10 and 0 fill the four push counts after it. Adding or
// moving a field above means changing this list too, and neighbours of the same type can be
// swapped without a compile error.
inline const Config DefaultConfig{
    std::chrono::seconds(60),
    20480,
    0.9,
    100,
    0,
    10,
    0,
    16384,
    std::chrono::seconds(30),
    std::chrono::milliseconds(500),
    1,
    std::chrono::milliseconds(1500),
    std::chrono::seconds(10),
    2,
    8192,
    0.01,
    0.05,
};

}  // namespace kiv::node::vms::xvm::network

#endif  // KIV_NODE_VMS_XVM_NETWORK_CONFIG_H_
