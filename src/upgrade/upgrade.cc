/*
 * Fills one activation schedule per network from a common template. The networks differ only in
 * the stop vertex and the epoch length passed to Schedule.
 */
#include "upgrade/upgrade.h"

namespace kiv::upgrade {

Instant InitiallyActiveTime;
Instant UnscheduledActivationTime;
Config Mainnet;
Config Testnet;
Config Default;

namespace {

// Copies the two shared instants into the new Config, so changing them afterwards does not reach
// schedules already built.
Config Schedule(const ids::ID& stopVertex, std::chrono::nanoseconds epoch) {
  Config c;
  c.QuillonPhase1Time = InitiallyActiveTime;
  c.QuillonPhase2Time = InitiallyActiveTime;
  c.QuillonPhase3Time = InitiallyActiveTime;
  c.QuillonPhase4Time = InitiallyActiveTime;
  c.QuillonPhase4MinPChainHeight = 0;
  c.QuillonPhase5Time = InitiallyActiveTime;
  c.QuillonPhasePre6Time = InitiallyActiveTime;
  c.QuillonPhase6Time = InitiallyActiveTime;
  c.QuillonPhasePost6Time = InitiallyActiveTime;
  c.TessaryTime = InitiallyActiveTime;
  c.MarrowTime = InitiallyActiveTime;
  c.MarrowXChainStopVertexID = stopVertex;
  c.SelvikTime = InitiallyActiveTime;
  c.VorlithTime = InitiallyActiveTime;
  c.UmbrelTime = InitiallyActiveTime;
  // The one upgrade here that is not active from the start.
  c.HalvardTime = UnscheduledActivationTime;
  c.HalvardEpochDuration = epoch;
  return c;
}

}  // namespace

void Init() {
  using std::chrono::minutes;
  using std::chrono::seconds;
  // Both instants must be set before the Schedule calls below; otherwise a first Init would store
  // the epoch, second 0, as each activation time.
  InitiallyActiveTime = kiv::timer::Unix(1607144400);          // 2020-12-05 05:00:00 UTC
  UnscheduledActivationTime = kiv::timer::Unix(253399622400);  // 9999-12-01 00:00:00 UTC
  Mainnet = Schedule(ids::FromStringOrPanic(mainnetXChainStopVertexID), minutes(5));
  Testnet = Schedule(ids::FromStringOrPanic(testnetXChainStopVertexID), minutes(5));
  Default = Schedule(ids::Empty, seconds(30));
}

}  // namespace kiv::upgrade
