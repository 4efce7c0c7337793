// UTXO records and output dispatch on arbitrary bytes. Whatever reads must
// write back, and its wire form must read back to the same wire form.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "node/vms/components/kiv/dispatch.h"
#include "utxo/parse.h"
#include "utxo/state.h"

#ifdef KIV_LIBFUZZER
#include "startup/startup.h"
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kiv::startup::Init();
  return 0;
}
#endif

namespace {

void CheckRoundTrip(const std::shared_ptr<kiv::utxo::State>& st) {
  auto* w = dynamic_cast<const kiv::utxo::WireSerializable*>(st.get());
  if (!w) return;
  auto b = w->Bytes();
  if (!b) __builtin_trap();
  auto again = kiv::node::vms::components::kiv::WrapOutputBytes(*b);
  if (!again) __builtin_trap();
  auto* w2 = dynamic_cast<const kiv::utxo::WireSerializable*>(again->get());
  if (!w2) __builtin_trap();
  auto b2 = w2->Bytes();
  if (!b2 || *b2 != *b) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  if (auto u = kiv::utxo::ParseUTXO(in)) {
    if (!u->Out) __builtin_trap();
    (void)u->UTXOID.InputID();
    CheckRoundTrip(u->Out);
  }
  if (auto st = kiv::node::vms::components::kiv::WrapOutputBytes(in)) CheckRoundTrip(*st);
  return 0;
}
