/*
 * Builds a transaction parser over a list of feature extensions. NewParser supplies an empty
 * index, a clock and a no-op logger; NewCustomParser initialises each extension on one shared
 * host, notes its position by concrete type, and hands host and list to the parser.
 */
#include "node/vms/xvm/txs/parser.h"

namespace kiv::node::vms::xvm::txs {

FxIndex NewFxIndex() {
  FxIndex i;
  // Zero is a valid position, so unused kinds need -1 rather than the array's zero default.
  i.byKind.fill(-1);
  return i;
}

Result<std::shared_ptr<Parser>> NewCustomParser(FxIndex& index, std::shared_ptr<timer::mockable::Clock> clock,
                                                log::LoggerPtr log, std::vector<std::shared_ptr<fxs::Fx>> fxList) {
  auto vm = std::make_shared<fxVM>(std::move(clock), std::move(log));
  for (size_t i = 0; i < fxList.size(); ++i) {
    fxs::Fx* fx = fxList[i].get();
    if (fx == nullptr) return Fail(Errorf("xvm txs: fx {} is nil", i));
    // A failure here leaves the positions of earlier extensions already set in the caller's index.
    if (auto r = fx->Initialize(vm.get()); !r) return Fail(r.error());
    int pos = static_cast<int>(i);
    // If two extensions share a type, the later position wins; one of another type is initialised
    // but not indexed.
    if (dynamic_cast<fxs::Secp256k1Fx*>(fx)) {
      index.Set(static_cast<size_t>(utxo::wire::TypeKind::TypeKindSecp256k1), pos);
    } else if (dynamic_cast<fxs::NFTFx*>(fx)) {
      index.Set(static_cast<size_t>(utxo::wire::TypeKind::TypeKindNFT), pos);
    } else if (dynamic_cast<fxs::PropertyFx*>(fx)) {
      index.Set(static_cast<size_t>(utxo::wire::TypeKind::TypeKindProperty), pos);
    }
  }
  return std::shared_ptr<Parser>(std::make_shared<parser>(std::move(vm), std::move(fxList)));
}

Result<std::shared_ptr<Parser>> NewParser(std::vector<std::shared_ptr<fxs::Fx>> fxList) {
  FxIndex index = NewFxIndex();
  return NewCustomParser(index, std::make_shared<timer::mockable::Clock>(), std::make_shared<log::noopLogger>(),
                         std::move(fxList));
}

}  // namespace kiv::node::vms::xvm::txs
