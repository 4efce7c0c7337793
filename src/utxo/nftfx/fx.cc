#include "utxo/nftfx/fx.h"

#include <span>

namespace kiv::utxo::nftfx {

Result<void> Fx::Initialize(secp256k1fx::Host* host) {
  if (auto ok = fx.InitializeHost(host); !ok) return ok;
  // The host supplies a logger (the no-op one when it has none).
  if (log::LoggerPtr l = fx.vm()->Logger()) l->Debug("initializing nft fx", std::span<const log::Arg>{});
  return {};
}

}  // namespace kiv::utxo::nftfx
