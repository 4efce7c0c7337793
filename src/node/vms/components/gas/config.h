// The node's dynamic fee configuration and state, as its API reports them.
// Numbers are plain JSON numbers read exactly over the whole unsigned 64-bit
// range (never through a double); anything else is rejected.
#ifndef KIV_NODE_VMS_COMPONENTS_GAS_CONFIG_H_
#define KIV_NODE_VMS_COMPONENTS_GAS_CONFIG_H_

#include <string>
#include <string_view>

#include "errors/error.h"
#include "jsonreader/reader.h"
#include "node/vms/components/gas/dimensions.h"

namespace kiv::node::vms::components::gas {

inline constexpr Sentinel ErrInvalidFeeJSON{"gas: invalid fee JSON"};

struct Config {
  Dimensions Weights;              // "weights": an array of exactly four numbers
  Gas MaxCapacity = 0;             // "maxCapacity"
  Gas MaxPerSecond = 0;            // "maxPerSecond"
  Gas TargetPerSecond = 0;         // "targetPerSecond"
  Price MinPrice = 0;              // "minPrice"
  Gas ExcessConversionConstant = 0;  // "excessConversionConstant"

  std::string MarshalJSON() const;
  // Raw JSON text. Absent members and members holding null keep their value;
  // unknown members are ignored. On error the record is left unchanged.
  Result<void> UnmarshalJSON(std::string_view raw);
  // The same rules for a value read in place.
  Result<void> FromJSON(const jsonreader::Value& v);

  friend bool operator==(const Config&, const Config&) = default;
};

struct State {
  Gas Capacity = 0;  // "capacity"
  Gas Excess = 0;    // "excess"

  std::string MarshalJSON() const;
  Result<void> UnmarshalJSON(std::string_view raw);
  Result<void> FromJSON(const jsonreader::Value& v);

  friend bool operator==(const State&, const State&) = default;
};

}  // namespace kiv::node::vms::components::gas

#endif  // KIV_NODE_VMS_COMPONENTS_GAS_CONFIG_H_
