/*
 * Holds one parse function for the whole process and forwards ParseUTXO to it, failing while none
 * is set.
 */
#include "utxo/parse.h"

#include <mutex>

namespace kiv::utxo {

namespace {

struct Hook {
  std::once_flag once;
  ParseUTXOFunc fn;
};

Hook& hook() {
  static Hook h;
  return h;
}

}  // namespace

void RegisterParseUTXO(ParseUTXOFunc fn) {
  Hook& h = hook();
  std::call_once(h.once, [&] { h.fn = std::move(fn); });
}

Result<UTXO> ParseUTXO(std::span<const uint8_t> b) {
  // Reads fn without the once flag, so registration must finish before other threads parse.
  const Hook& h = hook();
  if (!h.fn) return Fail(ErrParseUTXONotRegistered);
  return h.fn(b);
}

}  // namespace kiv::utxo
