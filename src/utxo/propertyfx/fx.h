// The property feature extension: only its start-up object exists here; no
// record of this family is written or read.
#ifndef KIV_UTXO_PROPERTYFX_FX_H_
#define KIV_UTXO_PROPERTYFX_FX_H_

#include <cstddef>

#include "errors/error.h"
#include "utxo/fx_id.h"
#include "utxo/secp256k1fx/fx.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::propertyfx {

inline constexpr ids::ID ID = FxIDFromName("propertyfx");
inline constexpr wire::TypeKind TypeKind = wire::TypeKind::TypeKindProperty;

// A secp256k1 extension and nothing else.
class Fx {
 public:
  // The host must be a VM (else "wrong vm type"); no recovery cache.
  Result<void> Initialize(secp256k1fx::Host* host);

  secp256k1fx::Fx fx;
};

}  // namespace kiv::utxo::propertyfx

#endif  // KIV_UTXO_PROPERTYFX_FX_H_
