#include "node/wallet/chain/x/init.h"

#include <memory>
#include <string>
#include <vector>

#include "errors/panic.h"
#include "node/vms/xvm/fxs/fx.h"
#include "node/vms/xvm/txs/parser.h"
#include "utxo/nftfx/fx.h"
#include "utxo/propertyfx/fx.h"
#include "utxo/secp256k1fx/records.h"

namespace kiv::node::wallet::chain::x {

std::array<ids::ID, 3> fxIndexToID;

namespace {

std::shared_ptr<vms::xvm::txs::Parser> builderParser;
std::shared_ptr<vms::xvm::txs::Parser> walletParser;

std::shared_ptr<vms::xvm::txs::Parser> newParser() {
  namespace fxs = vms::xvm::fxs;
  auto p = vms::xvm::txs::NewParser(
      {std::make_shared<fxs::Secp256k1Fx>(), std::make_shared<fxs::NFTFx>(), std::make_shared<fxs::PropertyFx>()});
  if (!p) Panic(std::string(p.error().message()));
  return *p;
}

}  // namespace

void Init() {
  fxIndexToID = {utxo::secp256k1fx::ID, utxo::nftfx::ID, utxo::propertyfx::ID};
  builderParser = newParser();
  walletParser = newParser();
}

}  // namespace kiv::node::wallet::chain::x
