/*
 * Fills two globals at start-up, so Init has to run before either is used; until then the IDs are
 * zero and the parser is null.
 */
#include "node/wallet/chain/x/builder/init.h"

#include <string>

#include "errors/panic.h"
#include "node/vms/xvm/fxs/fx.h"
#include "utxo/nftfx/fx.h"
#include "utxo/propertyfx/fx.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::chain::x::builder {

std::array<ids::ID, 3> fxIndexToID;
std::shared_ptr<vms::xvm::block::Parser> Parser;

void Init() {
  namespace fxs = vms::xvm::fxs;
  // Same order as the extensions passed to the parser below, so an index means the same in both.
  fxIndexToID = {utxo::secp256k1fx::ID, utxo::nftfx::ID, utxo::propertyfx::ID};
  auto p = vms::xvm::block::NewParser(
      {std::make_shared<fxs::Secp256k1Fx>(), std::make_shared<fxs::NFTFx>(), std::make_shared<fxs::PropertyFx>()});
  if (!p) Panic(std::string(p.error().message()));
  Parser = std::move(*p);
}

}  // namespace kiv::node::wallet::chain::x::builder
