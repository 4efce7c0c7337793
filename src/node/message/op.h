// Peer-message operation codes and the operations a peer may send unasked.
#ifndef KIV_NODE_MESSAGE_OP_H_
#define KIV_NODE_MESSAGE_OP_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "math/set/set.h"

namespace kiv::node::message {

// No enumerators are declared; the fixed underlying type makes each value from 0 to 255 valid, so
// a code without a name can still be held and passed to String. The constants live at namespace
// scope and are used without an Op:: prefix.
enum class Op : uint8_t {};

// These numbers index the name table in String, so inserting or reordering one means moving its
// text as well.
inline constexpr Op PingOp{0};
inline constexpr Op PongOp{1};
inline constexpr Op HandshakeOp{2};
inline constexpr Op GetPeerListOp{3};
inline constexpr Op PeerListOp{4};
inline constexpr Op GetStateSummaryFrontierOp{5};
// A failure code directly follows its request here, as in 8 and 9 or 20 and 21.
inline constexpr Op GetStateSummaryFrontierFailedOp{6};
inline constexpr Op StateSummaryFrontierOp{7};
inline constexpr Op GetAcceptedStateSummaryOp{8};
inline constexpr Op GetAcceptedStateSummaryFailedOp{9};
inline constexpr Op AcceptedStateSummaryOp{10};
inline constexpr Op GetAcceptedFrontierOp{11};
inline constexpr Op GetAcceptedFrontierFailedOp{12};
inline constexpr Op AcceptedFrontierOp{13};
inline constexpr Op GetAcceptedOp{14};
inline constexpr Op GetAcceptedFailedOp{15};
inline constexpr Op AcceptedOp{16};
inline constexpr Op GetAncestorsOp{17};
inline constexpr Op GetAncestorsFailedOp{18};
inline constexpr Op AncestorsOp{19};
inline constexpr Op GetOp{20};
inline constexpr Op GetFailedOp{21};
inline constexpr Op PutOp{22};
inline constexpr Op PushQueryOp{23};
inline constexpr Op PullQueryOp{24};
// One failure code follows both query forms, 23 and 24.
inline constexpr Op QueryFailedOp{25};
inline constexpr Op QbitOp{26};
// Codes 27 to 30 print with an "app_" prefix that the constants lack: RequestOp gives
// "app_request".
inline constexpr Op RequestOp{27};
inline constexpr Op ErrorOp{28};
inline constexpr Op ResponseOp{29};
inline constexpr Op GossipOp{30};
inline constexpr Op ConnectedOp{31};
inline constexpr Op DisconnectedOp{32};
inline constexpr Op NotifyOp{33};
inline constexpr Op GossipRequestOp{34};
// Highest code in use; 36 and above print as "unknown" until the name table grows.
inline constexpr Op BFTOp{35};

// The operation's name, or "unknown" for a value without one.
std::string_view String(Op op);

// Filled by Init.
extern kiv::math::set::Set<Op> UnrequestedOps;

void Init();

}  // namespace kiv::node::message

#endif  // KIV_NODE_MESSAGE_OP_H_
