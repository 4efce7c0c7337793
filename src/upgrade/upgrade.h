// Activation schedules of the named network upgrades, per network.
#ifndef KIV_UPGRADE_UPGRADE_H_
#define KIV_UPGRADE_UPGRADE_H_

#include <chrono>
#include <cstdint>

#include "ids/id.h"
#include "timer/time.h"

namespace kiv::upgrade {

using Instant = kiv::timer::Time;

struct Config {
  Instant QuillonPhase1Time;
  Instant QuillonPhase2Time;
  Instant QuillonPhase3Time;
  Instant QuillonPhase4Time;
  uint64_t QuillonPhase4MinPChainHeight = 0;
  Instant QuillonPhase5Time;
  Instant QuillonPhasePre6Time;
  Instant QuillonPhase6Time;
  Instant QuillonPhasePost6Time;
  Instant TessaryTime;
  Instant MarrowTime;
  ids::ID MarrowXChainStopVertexID;
  Instant SelvikTime;
  Instant VorlithTime;
  Instant UmbrelTime;
  Instant HalvardTime;
  std::chrono::nanoseconds HalvardEpochDuration{0};
};

// This package's own network numbering.
inline constexpr uint32_t MainnetID = 1;
inline constexpr uint32_t TestnetID = 5;

// Set by Init.
extern Instant InitiallyActiveTime;
extern Instant UnscheduledActivationTime;
extern Config Mainnet;
extern Config Testnet;
extern Config Default;

inline constexpr const char* mainnetXChainStopVertexID = "jrGWDh5Po9FMj54depyunNixpia5PN4aAYxfmNzU8n752Rjga";
inline constexpr const char* testnetXChainStopVertexID = "2D1cmbiG36BqQMRyHt4kFhWarmatA1ighSpND3FeFgz3vFVtCZ";

// Fills the schedules; a stop-vertex text that does not parse stops the process.
void Init();

}  // namespace kiv::upgrade

#endif  // KIV_UPGRADE_UPGRADE_H_
