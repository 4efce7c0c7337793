// The process-wide UTXO parse hook, installed once at start-up by the node
// package that knows every output family.
#ifndef KIV_UTXO_PARSE_H_
#define KIV_UTXO_PARSE_H_

#include <cstdint>
#include <functional>
#include <span>

#include "errors/error.h"
#include "utxo/utxo.h"

namespace kiv::utxo {

inline constexpr Sentinel ErrParseUTXONotRegistered{
    "utxo: ParseUTXO not registered — caller must invoke RegisterParseUTXO at boot"};

using ParseUTXOFunc = std::function<Result<UTXO>(std::span<const uint8_t>)>;

// Only the first call has an effect; later ones change nothing.
void RegisterParseUTXO(ParseUTXOFunc fn);

Result<UTXO> ParseUTXO(std::span<const uint8_t> b);

}  // namespace kiv::utxo

#endif  // KIV_UTXO_PARSE_H_
