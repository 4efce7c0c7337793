/*
 * Builds the wallet's block parser and keeps it in a global, which is null until Init has run.
 */
#include "node/wallet/chain/x/init.h"

#include <string>

#include "errors/panic.h"
#include "node/vms/xvm/fxs/fx.h"

namespace kiv::node::wallet::chain::x {

std::shared_ptr<vms::xvm::block::Parser> Parser;

void Init() {
  namespace fxs = vms::xvm::fxs;
  // List order sets each extension's index: 0, 1, 2.
  auto p = vms::xvm::block::NewParser(
      {std::make_shared<fxs::Secp256k1Fx>(), std::make_shared<fxs::NFTFx>(), std::make_shared<fxs::PropertyFx>()});
  if (!p) Panic(std::string(p.error().message()));
  Parser = std::move(*p);
}

}  // namespace kiv::node::wallet::chain::x
