// A feature extension's ID: its package name in ASCII followed by zero bytes.
#ifndef KIV_UTXO_FX_ID_H_
#define KIV_UTXO_FX_ID_H_

#include <array>
#include <string_view>

#include "ids/id.h"

namespace kiv::utxo {

constexpr ids::ID FxIDFromName(std::string_view name) {
  std::array<uint8_t, ids::IDLen> b{};
  for (size_t i = 0; i < name.size() && i < b.size(); ++i) b[i] = static_cast<uint8_t>(name[i]);
  return ids::ID(b);
}

}  // namespace kiv::utxo

#endif  // KIV_UTXO_FX_ID_H_
