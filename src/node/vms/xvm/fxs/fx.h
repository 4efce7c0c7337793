// The exchange chain's view of a feature extension, and the records that
// name one beside a credential or an operation.
#ifndef KIV_NODE_VMS_XVM_FXS_FX_H_
#define KIV_NODE_VMS_XVM_FXS_FX_H_

#include <any>
#include <memory>
#include <span>

#include "errors/error.h"
#include "ids/id.h"
#include "utxo/nftfx/fx.h"
#include "utxo/propertyfx/fx.h"
#include "utxo/secp256k1fx/fx.h"
#include "utxo/state.h"

namespace kiv::node::vms::xvm::fxs {

class Fx {
 public:
  virtual ~Fx() = default;
  virtual Result<void> Bootstrapped() = 0;
  virtual Result<void> Bootstrapping() = 0;
  // The host must offer a clock and a logger.
  virtual Result<void> Initialize(utxo::secp256k1fx::Host* vm) = 0;
  virtual Result<void> VerifyOperation(const std::any& tx, const std::any& op, const std::any& cred,
                                       std::span<const std::any> utxos) = 0;
  virtual Result<void> VerifyTransfer(const std::any& tx, const std::any& in, const std::any& cred,
                                      const std::any& utxo) = 0;
};

// An operation value of a feature extension.
class FxOperation {
 public:
  virtual ~FxOperation() = default;
};

struct FxCredential {
  ids::ID FxID;
  std::shared_ptr<utxo::Verifiable> Credential;
};

// The three extensions the exchange-chain parsers are built over. Only
// Initialize does anything.
template <class Impl>
class extension final : public Fx {
 public:
  Result<void> Bootstrapped() override { return {}; }
  Result<void> Bootstrapping() override { return {}; }
  Result<void> Initialize(utxo::secp256k1fx::Host* vm) override { return impl.Initialize(vm); }
  Result<void> VerifyOperation(const std::any&, const std::any&, const std::any&, std::span<const std::any>) override {
    return {};
  }
  Result<void> VerifyTransfer(const std::any&, const std::any&, const std::any&, const std::any&) override {
    return {};
  }

  Impl impl;
};

using Secp256k1Fx = extension<utxo::secp256k1fx::Fx>;
using NFTFx = extension<utxo::nftfx::Fx>;
using PropertyFx = extension<utxo::propertyfx::Fx>;

}  // namespace kiv::node::vms::xvm::fxs

#endif  // KIV_NODE_VMS_XVM_FXS_FX_H_
