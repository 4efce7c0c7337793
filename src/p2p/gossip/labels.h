// Metric label sets of the gossip layer.
#ifndef KIV_P2P_GOSSIP_LABELS_H_
#define KIV_P2P_GOSSIP_LABELS_H_

#include <array>
#include <string_view>
#include <utility>

namespace kiv::p2p::gossip {

using Label = std::pair<std::string_view, std::string_view>;

// The push and pull sets carry a direction in io and a kind in type, which keeps the four
// combinations apart.
inline constexpr std::array<Label, 2> receivedPullLabels = {{{"io", "received"}, {"type", "pull"}}};
inline constexpr std::array<Label, 2> sentPushLabels = {{{"io", "sent"}, {"type", "push"}}};
// Here and in sentLabels, type holds sent or unsent and there is no io, so the array type differs
// from the two-label sets.
inline constexpr std::array<Label, 1> unsentLabels = {{{"type", "unsent"}}};
inline constexpr std::array<Label, 1> sentLabels = {{{"type", "sent"}}};
inline constexpr std::array<Label, 2> sentPullLabels = {{{"io", "sent"}, {"type", "pull"}}};
inline constexpr std::array<Label, 2> receivedPushLabels = {{{"io", "received"}, {"type", "push"}}};

}  // namespace kiv::p2p::gossip

#endif  // KIV_P2P_GOSSIP_LABELS_H_
