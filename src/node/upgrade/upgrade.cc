/*
 * Init fills the start time and the three configs; before it runs, each epoch length is zero.
 */
#include "node/upgrade/upgrade.h"

namespace kiv::node::upgrade {

kiv::timer::Time InitiallyActiveTime;
Config Mainnet;
Config Testnet;
Config Default;

void Init() {
  using std::chrono::minutes;
  using std::chrono::seconds;
  InitiallyActiveTime = kiv::timer::Unix(1607144400);  // 2020-12-05 05:00:00 UTC
  // The ID is parsed at start-up, so a mistyped string shows up when Init runs.
  Mainnet = {ids::FromStringOrPanic("jrGWDh5Po9FMj54depyunNixpia5PN4aAYxfmNzU8n752Rjga"), minutes(5)};
  Testnet = {ids::FromStringOrPanic("2D1cmbiG36BqQMRyHt4kFhWarmatA1ighSpND3FeFgz3vFVtCZ"), seconds(30)};
  Default = {ids::Empty, seconds(30)};
}

}  // namespace kiv::node::upgrade
