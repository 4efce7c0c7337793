/*
 * Binds an extension to its host: InitializeHost stores the VM, and Initialize builds on it with a
 * log line and a recovery cache.
 */
#include "utxo/secp256k1fx/fx.h"

#include <span>

namespace kiv::utxo::secp256k1fx {

Result<void> Fx::InitializeHost(Host* host) {
  // The cast yields null for a null host as well as for one that is not a VM, so both fail and
  // leave vm_ unchanged.
  auto* vm = dynamic_cast<VM*>(host);
  if (!vm) return Fail(ErrWrongVMType);
  vm_ = vm;
  return {};
}

Result<void> Fx::Initialize(Host* host) {
  if (auto ok = InitializeHost(host); !ok) return ok;
  if (log::LoggerPtr l = vm_->Logger(); l && !l->IsZero()) {
    l->Debug("initializing secp256k1 fx", std::span<const log::Arg>{});
  }
  recoveryCache_ = std::make_unique<cache::lru::Cache<std::string, std::vector<uint8_t>>>(defaultCacheSize);
  return {};
}

}  // namespace kiv::utxo::secp256k1fx
