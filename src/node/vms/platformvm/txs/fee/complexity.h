// Complexity of the parts a transaction is built from: outputs, inputs, an
// owner and an owner's authorisation. Each error is returned unwrapped, with
// no partial value.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_FEE_COMPLEXITY_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_FEE_COMPLEXITY_H_

#include <span>

#include "errors/error.h"
#include "node/vms/components/gas/dimensions.h"
#include "utxo/state.h"
#include "utxo/utxo.h"

namespace kiv::node::vms::platformvm::txs::fee {

using components::gas::Dimensions;

inline constexpr Sentinel errUnsupportedOutput{"unsupported output type"};
inline constexpr Sentinel errUnsupportedInput{"unsupported input type"};
inline constexpr Sentinel errUnsupportedOwner{"unsupported owner type"};
inline constexpr Sentinel errUnsupportedAuth{"unsupported auth type"};

// (60 [+12 stake-locked] + 20 per address, 0, 1, 0) per output, summed.
Result<Dimensions> OutputComplexity(std::span<const utxo::TransferableOutput> outs);
// (92 [+12 stake-locked] + 69 per signature, 1, 1, 200 per signature) per
// input, summed.
Result<Dimensions> InputComplexity(std::span<const utxo::TransferableInput> ins);
// A secp256k1 OutputOwners: (16 + 20 per address, 0, 0, 0).
Result<Dimensions> OwnerComplexity(const utxo::WireSerializable* owner);
// A secp256k1 Input: (8 + 69 per signature, 0, 0, 200 per signature).
Result<Dimensions> AuthComplexity(const utxo::Verifiable* auth);

}  // namespace kiv::node::vms::platformvm::txs::fee

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_FEE_COMPLEXITY_H_
