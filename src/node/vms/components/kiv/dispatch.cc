/*
 * Turns the bytes of a UTXO record, or of a bare output, into typed records. The pair of type and
 * shape selects the reader, and the result is handed out as a shared State. parseUTXO unwraps the
 * outer envelope first and then dispatches the nested output, while WrapOutputBytes starts from
 * the output itself. Init connects this to the utxo package, and locked outputs also need their
 * handler registered before they can be read.
 */
#include "node/vms/components/kiv/dispatch.h"

#include <utility>

#include "errors/panic.h"
#include "utxo/bls12381fx/fx.h"
#include "utxo/ed25519fx/fx.h"
#include "utxo/mldsafx/fx.h"
#include "utxo/parse.h"
#include "utxo/schnorrfx/fx.h"
#include "utxo/secp256k1fx/records.h"
#include "utxo/secp256r1fx/fx.h"
#include "utxo/slhdsafx/fx.h"
#include "utxo/wire/readers.h"

namespace kiv::node::vms::components::kiv {

namespace {

using utxo::State;
using utxo::wire::ShapeKind;
using utxo::wire::TypeKind;

// A function-local static is built on first use, so registration works even from another file's
// static initializer. An empty function means no handler is registered.
LockedOutputHandler& lockedOutputHandler() {
  static LockedOutputHandler h;
  return h;
}

// Each reader returns its own record type. This moves the record to the heap and converts the
// pointer to the common base, passing a reader's error on unchanged.
template <class Rec>
Result<std::shared_ptr<State>> share(Result<Rec> r) {
  if (!r) return Fail(r.error());
  return std::shared_ptr<State>(std::make_shared<Rec>(std::move(*r)));
}

}  // namespace

void RegisterLockedOutputHandler(LockedOutputHandler h) {
  if (lockedOutputHandler()) Panic("kiv: LockedOutputHandler already registered");
  lockedOutputHandler() = std::move(h);
}

Result<std::shared_ptr<State>> wrapOutput(std::span<const uint8_t> b, TypeKind tk, ShapeKind sk) {
  // Tested ahead of the switch because a locked output has the reserved type, which has no case
  // there. The reserved type with another shape ends in the unknown-pair error. The handler
  // receives the whole envelope, discriminator bytes included.
  if (tk == TypeKind::TypeKindReserved && sk == ShapeKind::ShapeKindLockedOutput) {
    const LockedOutputHandler& h = lockedOutputHandler();
    if (!h) return Fail(ErrNoLockedOutputHandler);
    return h(b);
  }
  // The type decides which shapes are accepted: ML-DSA and SLH-DSA take only the PQ shapes, the
  // elliptic-curve signature types only the plain ones. A known type with the wrong shape breaks
  // out of the switch to the same error as an unknown type.
  const bool transfer = sk == ShapeKind::ShapeKindTransferOutput;
  const bool mint = sk == ShapeKind::ShapeKindMintOutput;
  const bool pqTransfer = sk == ShapeKind::ShapeKindPQTransferOutput;
  const bool pqMint = sk == ShapeKind::ShapeKindPQMintOutput;
  switch (tk) {
    case TypeKind::TypeKindSecp256k1:
      if (transfer) return share(utxo::secp256k1fx::WrapTransferOutput(b));
      if (mint) return share(utxo::secp256k1fx::WrapMintOutput(b));
      break;
    case TypeKind::TypeKindMLDSA:
      if (pqTransfer) return share(utxo::mldsafx::WrapTransferOutput(b));
      if (pqMint) return share(utxo::mldsafx::WrapMintOutput(b));
      break;
    case TypeKind::TypeKindSLHDSA:
      if (pqTransfer) return share(utxo::slhdsafx::WrapTransferOutput(b));
      if (pqMint) return share(utxo::slhdsafx::WrapMintOutput(b));
      break;
    case TypeKind::TypeKindEd25519:
      if (transfer) return share(utxo::ed25519fx::WrapTransferOutput(b));
      if (mint) return share(utxo::ed25519fx::WrapMintOutput(b));
      break;
    case TypeKind::TypeKindSecp256r1:
      if (transfer) return share(utxo::secp256r1fx::WrapTransferOutput(b));
      if (mint) return share(utxo::secp256r1fx::WrapMintOutput(b));
      break;
    case TypeKind::TypeKindSchnorr:
      if (transfer) return share(utxo::schnorrfx::WrapTransferOutput(b));
      if (mint) return share(utxo::schnorrfx::WrapMintOutput(b));
      break;
    case TypeKind::TypeKindBLS12381:
      if (sk == ShapeKind::ShapeKindAttestationOut) return share(utxo::bls12381fx::WrapAttestationOutput(b));
      break;
    default:
      break;
  }
  return Fail(Errorf("qeb utxo dispatch: unknown (TypeKind=0x{:02x}, ShapeKind=0x{:02x})", static_cast<unsigned>(tk),
                     static_cast<unsigned>(sk)));
}

Result<std::shared_ptr<State>> WrapOutputBytes(std::span<const uint8_t> b) {
  auto d = utxo::wire::PeekDiscriminator(b);
  if (!d) return Fail(Errorf("peek inner discriminator: {}", d.error()));
  return wrapOutput(b, d->type, d->shape);
}

Result<utxo::UTXO> parseUTXO(std::span<const uint8_t> b) {
  auto v = utxo::wire::WrapUTXO(b);
  if (!v) return Fail(Errorf("wrap utxo envelope: {}", v.error()));
  // Unlike PeekDiscriminator, this returns no error. An output shorter than two bytes gives the
  // pair 0, 0 and is refused by the dispatch as unknown.
  utxo::wire::Discriminator d = v->OutputDiscriminator();
  auto out = wrapOutput(v->OutputBytes(), d.type, d.shape);
  if (!out) return Fail(out.error());
  utxo::UTXO u;
  u.UTXOID.TxID = v->TxID();
  u.UTXOID.OutputIndex = v->OutputIndex();
  u.Asset.ID = v->AssetID();
  u.Out = std::move(*out);
  return u;
}

void Init() { utxo::RegisterParseUTXO(parseUTXO); }

}  // namespace kiv::node::vms::components::kiv
