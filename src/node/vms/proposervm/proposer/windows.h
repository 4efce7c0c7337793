// Block-proposal windows and the delays derived from them.
#ifndef KIV_NODE_VMS_PROPOSERVM_PROPOSER_WINDOWS_H_
#define KIV_NODE_VMS_PROPOSERVM_PROPOSER_WINDOWS_H_

#include <chrono>

namespace kiv::node::vms::proposervm::proposer {

// Sets a five-second window and derives three delays from it by multiplying with a count of
// windows, all at compile time. Changing the window rescales every delay below.
inline constexpr std::chrono::nanoseconds WindowDuration = std::chrono::seconds(5);

inline constexpr int MaxVerifyWindows = 6;
inline constexpr int MaxBuildWindows = 60;
inline constexpr int MaxLookAheadSlots = 720;

inline constexpr std::chrono::nanoseconds MaxVerifyDelay = MaxVerifyWindows * WindowDuration;      // 30 s
inline constexpr std::chrono::nanoseconds MaxBuildDelay = MaxBuildWindows * WindowDuration;        // 5 min
inline constexpr std::chrono::nanoseconds MaxLookAheadWindow = MaxLookAheadSlots * WindowDuration;  // 1 h

// These stop the build when a window or count changes without the expected delay: with a 4 s
// window, MaxVerifyDelay would be 24 s and the first check would fail.
static_assert(MaxVerifyDelay == std::chrono::seconds(30));
static_assert(MaxBuildDelay == std::chrono::minutes(5));
static_assert(MaxLookAheadWindow == std::chrono::hours(1));

}  // namespace kiv::node::vms::proposervm::proposer

#endif  // KIV_NODE_VMS_PROPOSERVM_PROPOSER_WINDOWS_H_
