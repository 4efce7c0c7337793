// The result record of a health check.
#ifndef KIV_NODE_SERVICE_HEALTH_RESULT_H_
#define KIV_NODE_SERVICE_HEALTH_RESULT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "timer/time.h"

namespace kiv::node::service::health {

struct Result {
  nlohmann::json Details;             // the check's own report; null when none
  std::optional<std::string> Error;   // set when the check failed
  kiv::timer::Time Timestamp;
  std::chrono::nanoseconds Duration{0};
  int64_t ContiguousFailures = 0;
  std::optional<kiv::timer::Time> TimeOfFirstFailure;
};

// A check that has not run yet; filled by Init.
extern Result notYetRunResult;

void Init();

}  // namespace kiv::node::service::health

#endif  // KIV_NODE_SERVICE_HEALTH_RESULT_H_
