/*
 * Checks names by raw number and the exact contents of UnrequestedOps, which Init must have filled
 * beforehand.
 */
#include "node/message/op.h"

#include <gtest/gtest.h>

namespace kiv::node::message {
namespace {

TEST(Op, String) {
  // 35 and 36 straddle the end of the table, and 255 is the largest value an Op can hold.
  const std::pair<int, std::string_view> cases[] = {
      {0, "ping"},         {3, "get_peerlist"},   {6, "get_state_summary_frontier_failed"},
      {26, "qbit"},        {27, "app_request"},   {28, "app_error"},
      {29, "app_response"}, {30, "app_gossip"},   {34, "gossip_request"},
      {35, "bft"},         {36, "unknown"},       {255, "unknown"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(String(Op(v)), want) << v;
}

TEST(Op, UnrequestedOps) {
  // With the size fixed at 11, the eleven distinct members checked below are the whole set.
  EXPECT_EQ(UnrequestedOps.Len(), 11u);
  for (int v : {11, 14, 17, 20, 23, 24, 27, 30, 5, 8, 35}) EXPECT_TRUE(UnrequestedOps.Contains(Op(v))) << v;
  for (Op op : {PingOp, PutOp, ResponseOp}) EXPECT_FALSE(UnrequestedOps.Contains(op)) << String(op);
}

}  // namespace
}  // namespace kiv::node::message
