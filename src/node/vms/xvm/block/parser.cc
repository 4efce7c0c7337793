/*
 * Builds the transaction parser first, so its error is returned before a block parser exists, then
 * wraps it.
 */
#include "node/vms/xvm/block/parser.h"

namespace kiv::node::vms::xvm::block {

Result<std::shared_ptr<Parser>> NewParser(std::vector<std::shared_ptr<fxs::Fx>> fxList) {
  auto p = txs::NewParser(std::move(fxList));
  if (!p) return Fail(p.error());
  return std::shared_ptr<Parser>(std::make_shared<parser>(std::move(*p)));
}

}  // namespace kiv::node::vms::xvm::block
