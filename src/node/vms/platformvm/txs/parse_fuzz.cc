// Parse of signed transactions on arbitrary bytes, and every reader over what
// parses.
#include <cstdint>
#include <span>

#include "node/vms/platformvm/txs/tx.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"

namespace txs = kiv::node::vms::platformvm::txs;

#ifdef KIV_LIBFUZZER
#include "startup/startup.h"
// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kiv::startup::Init();
  return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tx = txs::Parse(std::span<const uint8_t>(data, size));
  // Rejecting the input is a normal outcome; only the traps below count as failures.
  if (!tx) return 0;
  // A parsed transaction must account for each input byte, so accepted trailing data would trap
  // here.
  if (tx->Size() != size) __builtin_trap();
  (void)tx->UTXOs();
  (void)tx->InputIDs();
  const txs::UnsignedTx& u = *tx->Unsigned;
  (void)u.Outputs();
  // The cast gives null for other types, so a reader runs only on the kind it belongs to.
  if (auto* s = dynamic_cast<const txs::spendingTx*>(&u)) {
    (void)s->Inputs();
    (void)s->Memo();
  }
  if (auto* c = dynamic_cast<const txs::CreateChainTx*>(&u)) (void)c->ChainAuth();
  if (auto* n = dynamic_cast<const txs::CreateNetworkTx*>(&u)) (void)n->Owner();
  if (auto* i = dynamic_cast<const txs::ImportTx*>(&u)) (void)i->InputIDs();
  if (auto* e = dynamic_cast<const txs::ExportTx*>(&u)) (void)e->ExportedOutputs();
  if (auto* t = dynamic_cast<const txs::TransferChainOwnershipTx*>(&u)) (void)t->Owner();
  // Re-signing what was read reproduces a parseable transaction.
  txs::Tx again;
  // Only the unsigned part and the credentials carry over; Initialize has to produce the bytes
  // anew.
  again.Unsigned = tx->Unsigned;
  again.Creds = tx->Creds;
  if (!again.Initialize()) __builtin_trap();
  // Asks that the new bytes parse, without comparing them to the input.
  if (!txs::Parse(again.Bytes())) __builtin_trap();
  return 0;
}
