// Metric label sets of the platform chain's resource gauges.
#ifndef KIV_NODE_VMS_PLATFORMVM_METRICS_LABELS_H_
#define KIV_NODE_VMS_PLATFORMVM_METRICS_LABELS_H_

#include <array>
#include <string_view>
#include <utility>

namespace kiv::node::vms::platformvm::metrics {

using Label = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<Label, 1> gasLabels = {{{"resource", "gas"}}};
inline constexpr std::array<Label, 1> validatorsLabels = {{{"resource", "validators"}}};

}  // namespace kiv::node::vms::platformvm::metrics

#endif  // KIV_NODE_VMS_PLATFORMVM_METRICS_LABELS_H_
