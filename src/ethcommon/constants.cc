/*
 * Defines shared constants that hold no useful value until Init has filled them; Init does its
 * work once and returns early on later calls.
 */
#include "ethcommon/constants.h"

#include "errors/panic.h"

namespace kiv::ethcommon {

mpz_class Big0, Big1, Big2, Big3, Big32, Big256, Big257;
mpz_class U2560;
Address MaxAddress;
Hash MaxHash;

namespace {
RE2* g_prettyDurationRe = nullptr;
}  // namespace

const RE2& prettyDurationRe() {
  // The pointer is null until Init has run, so an early call stops with a message instead of
  // dereferencing null.
  if (g_prettyDurationRe == nullptr) kiv::Panic("ethcommon: used before start-up");
  return *g_prettyDurationRe;
}

void Init() {
  static bool done = false;
  if (done) return;
  done = true;
  Big0 = 0, Big1 = 1, Big2 = 2, Big3 = 3, Big32 = 32, Big256 = 256, Big257 = 257;
  U2560 = 0;
  // Matches a dot and at least four digits, such as ".1234" in "1.1234s"; ".123" is too short.
  g_prettyDurationRe = new RE2("\\.[0-9]{4,}");  // lives until exit
  if (!g_prettyDurationRe->ok()) kiv::Panic("ethcommon: bad duration pattern");
  MaxAddress = HexToAddress("0xffffffffffffffffffffffffffffffffffffffff");
  MaxHash = HexToHash("0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
}

}  // namespace kiv::ethcommon
