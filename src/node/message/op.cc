/*
 * Maps operation codes to names by array position and fills the set of operations that count as
 * unrequested. The names are usable at once because the array is constexpr, but the set has its
 * contents only after Init.
 */
#include "node/message/op.h"

#include <array>

namespace kiv::node::message {

kiv::math::set::Set<Op> UnrequestedOps;

namespace {

// The position is the operation's number, so the order must follow the constants in the header:
// entry 20 is "get", as GetOp is 20.
constexpr std::array<std::string_view, 36> kOpText = {
    "ping",
    "pong",
    "handshake",
    "get_peerlist",
    "peerlist",
    "get_state_summary_frontier",
    "get_state_summary_frontier_failed",
    "state_summary_frontier",
    "get_accepted_state_summary",
    "get_accepted_state_summary_failed",
    "accepted_state_summary",
    "get_accepted_frontier",
    "get_accepted_frontier_failed",
    "accepted_frontier",
    "get_accepted",
    "get_accepted_failed",
    "accepted",
    "get_ancestors",
    "get_ancestors_failed",
    "ancestors",
    "get",
    "get_failed",
    "put",
    "push_query",
    "pull_query",
    "query_failed",
    "qbit",
    "app_request",
    "app_error",
    "app_response",
    "app_gossip",
    "connected",
    "disconnected",
    "notify",
    "gossip_request",
    "bft",
};

}  // namespace

std::string_view String(Op op) {
  auto i = static_cast<size_t>(op);
  // An Op can hold up to 255, while the names end at 35; the check keeps the rest from reading
  // past the array.
  return i < kOpText.size() ? kOpText[i] : "unknown";
}

void Init() {
  // GossipOp belongs to the set but GossipRequestOp does not.
  UnrequestedOps = kiv::math::set::Set<Op>::Of({
      GetAcceptedFrontierOp,
      GetAcceptedOp,
      GetAncestorsOp,
      GetOp,
      PushQueryOp,
      PullQueryOp,
      RequestOp,
      GossipOp,
      GetStateSummaryFrontierOp,
      GetAcceptedStateSummaryOp,
      BFTOp,
  });
}

}  // namespace kiv::node::message
