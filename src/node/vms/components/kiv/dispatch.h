// The UTXO parse hook and the output dispatch: a UTXO's nested output is
// read by the reader its (TypeKind, ShapeKind) selects. Locked outputs go to
// a handler registered by the stake-lock package.
#ifndef KIV_NODE_VMS_COMPONENTS_KIV_DISPATCH_H_
#define KIV_NODE_VMS_COMPONENTS_KIV_DISPATCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "errors/error.h"
#include "utxo/state.h"
#include "utxo/utxo.h"
#include "utxo/wire/envelope.h"

namespace kiv::node::vms::components::kiv {

inline constexpr Sentinel ErrNoLockedOutputHandler{
    "qeb utxo dispatch: ShapeKindLockedOutput envelope but no LockedOutputHandler registered "
    "(platformvm/stakeable init() did not run)"};

using LockedOutputHandler = std::function<Result<std::shared_ptr<utxo::State>>(std::span<const uint8_t>)>;

// Fills the locked-output slot; a second registration stops the process.
void RegisterLockedOutputHandler(LockedOutputHandler h);

// Reads a UTXO record and dispatches its output.
Result<utxo::UTXO> parseUTXO(std::span<const uint8_t> b);

// Dispatches an enveloped output by its first two bytes.
Result<std::shared_ptr<utxo::State>> WrapOutputBytes(std::span<const uint8_t> b);

Result<std::shared_ptr<utxo::State>> wrapOutput(std::span<const uint8_t> b, utxo::wire::TypeKind tk,
                                                utxo::wire::ShapeKind sk);

// Installs parseUTXO as the process's UTXO parse hook.
void Init();

}  // namespace kiv::node::vms::components::kiv

#endif  // KIV_NODE_VMS_COMPONENTS_KIV_DISPATCH_H_
