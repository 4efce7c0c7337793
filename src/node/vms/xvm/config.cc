/*
 * Holds default settings whose network part stays zeroed until Init copies it in.
 */
#include "node/vms/xvm/config.h"

namespace kiv::node::vms::xvm {

xvm::Config DefaultConfig{{}, true, {1000, 10000, false}};

void Init() { DefaultConfig.Network = network::DefaultConfig; }

}  // namespace kiv::node::vms::xvm
