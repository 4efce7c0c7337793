// Peer-to-peer application errors (a numeric code with a text) and the
// metric label names.
#ifndef KIV_P2P_P2P_H_
#define KIV_P2P_P2P_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "errors/error.h"

namespace kiv::p2p {

// An application-level error sent to a peer. `sentinel` gives the value its
// identity when it is returned as an error.
struct Error {
  int32_t Code;
  std::string_view Message;
  Sentinel sentinel;

  operator const Sentinel&() const { return sentinel; }  // NOLINT: implicit on purpose
};

inline constexpr Error ErrUnexpected{-1, "unexpected error", Sentinel{"unexpected error"}};
inline constexpr Error ErrUnregisteredHandler{-2, "unregistered handler", Sentinel{"unregistered handler"}};
inline constexpr Error ErrNotValidator{-3, "not a validator", Sentinel{"not a validator"}};
inline constexpr Error ErrThrottled{-4, "throttled", Sentinel{"throttled"}};

inline constexpr std::string_view opLabel = "op";
inline constexpr std::string_view handlerLabel = "handlerID";
inline constexpr std::array<std::string_view, 2> metricLabels = {opLabel, handlerLabel};

}  // namespace kiv::p2p

#endif  // KIV_P2P_P2P_H_
