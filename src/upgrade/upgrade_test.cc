/*
 * Checks the filled schedules and compares them with those of the node's own upgrade package. No
 * Init is called here, so the values must be in place before the test runs.
 */
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include "node/upgrade/upgrade.h"

namespace kiv::upgrade {
namespace {

TEST(Schedules, Values) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  EXPECT_EQ(InitiallyActiveTime, kiv::timer::Unix(1607144400));
  EXPECT_EQ(UnscheduledActivationTime, kiv::timer::Unix(253399622400));
  // These values are common to all three networks, so one loop covers them.
  for (const Config* c : {&Mainnet, &Testnet, &Default}) {
    EXPECT_EQ(c->QuillonPhase1Time, InitiallyActiveTime);
    EXPECT_EQ(c->QuillonPhasePost6Time, InitiallyActiveTime);
    EXPECT_EQ(c->UmbrelTime, InitiallyActiveTime);
    EXPECT_EQ(c->HalvardTime, UnscheduledActivationTime);
    EXPECT_EQ(c->QuillonPhase4MinPChainHeight, 0u);
  }
  // Printing the parsed ID must give back the text it came from, which shows that nothing was lost
  // in parsing.
  EXPECT_EQ(Mainnet.MarrowXChainStopVertexID.String(), mainnetXChainStopVertexID);
  EXPECT_EQ(Testnet.MarrowXChainStopVertexID.String(), testnetXChainStopVertexID);
  EXPECT_TRUE(Default.MarrowXChainStopVertexID.IsZero());
  EXPECT_EQ(Testnet.HalvardEpochDuration, minutes(5));
  EXPECT_EQ(Default.HalvardEpochDuration, seconds(30));

  namespace nu = kiv::node::upgrade;
  EXPECT_EQ(nu::InitiallyActiveTime, InitiallyActiveTime);
  // Both packages must name the same stop vertex, though each keeps its own Config type.
  EXPECT_EQ(nu::Mainnet.XChainStopVertexID, Mainnet.MarrowXChainStopVertexID);
  EXPECT_EQ(nu::Mainnet.EpochDuration, minutes(5));
  // The test network's epoch differs between the two packages.
  EXPECT_EQ(nu::Testnet.EpochDuration, seconds(30));
  EXPECT_EQ(nu::Testnet.XChainStopVertexID, Testnet.MarrowXChainStopVertexID);
  EXPECT_TRUE(nu::Default.XChainStopVertexID.IsZero());
}

}  // namespace
}  // namespace kiv::upgrade
