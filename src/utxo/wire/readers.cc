/*
 * Turns the bytes of one enveloped record into a typed view. A Wrap function checks the two
 * envelope bytes, parses the rest as a QEB message and builds the view from it, so a rejected
 * record yields an error and no view. The PQ functions also test the caller's stride between those
 * two steps. The list and hash getters copy bytes out, and fall back to an empty or default value
 * when the bytes are not there.
 */
#include "utxo/wire/readers.h"

#include <algorithm>
#include <cstring>

namespace kiv::utxo::wire {

namespace {

// subspan needs at least EnvelopePrefix bytes, so callers must have passed the length check first.
// Offsets in the parsed message count from after the envelope.
Result<qeb::Message> parseBody(std::span<const uint8_t> b) { return qeb::Parse(b.subspan(EnvelopePrefix)); }

// Envelope length, shape, and (when asked) a non-zero family.
Result<void> checkEnvelope(std::span<const uint8_t> b, ShapeKind want, bool needFamily) {
  if (b.size() < EnvelopePrefix) return Fail(ErrShortEnvelope);
  // Shape is judged before family: {0, 3} read as a transfer output fails on its shape, not on the
  // zero family.
  if (b[1] != static_cast<uint8_t>(want)) return Fail(ErrWrongShapeKind);
  if (needFamily && b[0] == 0) return Fail(ErrWrongTypeKind);
  return {};
}

}  // namespace

ids::ShortID AddressList::At(uint64_t i) const {
  ids::ShortID out;
  auto e = l_.Element(i, AddressStride);
  // Copies only a full-width element, so an index past the end never reaches memcpy.
  if (e.size() == AddressStride) std::memcpy(out.data(), e.data(), AddressStride);
  return out;
}

std::vector<ids::ShortID> AddressList::All() const {
  std::vector<ids::ShortID> out;
  out.reserve(static_cast<size_t>(l_.length()));
  for (uint64_t i = 0; i < l_.length(); ++i) out.push_back(At(i));
  return out;
}

std::vector<uint8_t> PQPubKeyList::At(uint64_t i) const {
  // A default-constructed list has stride 0, and no key can be cut from it.
  if (stride_ == 0) return {};
  auto e = l_.Element(i, stride_);
  return std::vector<uint8_t>(e.begin(), e.end());
}

std::vector<std::vector<uint8_t>> PQPubKeyList::All() const {
  std::vector<std::vector<uint8_t>> out;
  if (stride_ == 0) return out;
  out.reserve(static_cast<size_t>(l_.length()));
  for (uint64_t i = 0; i < l_.length(); ++i) out.push_back(At(i));
  return out;
}

std::array<uint8_t, 32> AttestationOutput::AttestedHash() const {
  std::array<uint8_t, 32> out{};
  auto s = root_.BytesFixedSlice(OffsetAttestationOutput_AttestedHash, BLS12381AttestedHashLen);
  if (s.size() == out.size()) std::copy(s.begin(), s.end(), out.begin());
  return out;
}

ids::ID UTXO::IDAt(size_t off) const {
  ids::ID out;
  auto s = root_.BytesFixedSlice(off, ids::IDLen);
  if (s.size() == ids::IDLen) std::memcpy(out.data(), s.data(), ids::IDLen);
  return out;
}

Discriminator UTXO::OutputDiscriminator() const {
  auto b = OutputBytes();
  // Looks at two bytes only; the nested record is not parsed, so its own Wrap function may still
  // refuse it.
  if (b.size() < EnvelopePrefix) return {};
  return Discriminator{static_cast<TypeKind>(b[0]), static_cast<ShapeKind>(b[1])};
}

Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b) {
  if (auto ok = checkEnvelope(b, ShapeKind::ShapeKindTransferOutput, true); !ok) return Fail(ok.error());
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return TransferOutput(static_cast<TypeKind>(b[0]), *m);
}

Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b) {
  if (auto ok = checkEnvelope(b, ShapeKind::ShapeKindMintOutput, true); !ok) return Fail(ok.error());
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return MintOutput(static_cast<TypeKind>(b[0]), *m);
}

Result<PQTransferOutput> WrapPQTransferOutput(std::span<const uint8_t> b, int64_t stride) {
  if (auto ok = checkEnvelope(b, ShapeKind::ShapeKindPQTransferOutput, true); !ok) return Fail(ok.error());
  // The stride comes from the caller, not the record. Testing it here keeps a negative value from
  // turning into a huge size_t in the cast below.
  if (stride <= 0) return Fail(ErrPQOwnerPubKeyWrongStride);
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return PQTransferOutput(static_cast<TypeKind>(b[0]), static_cast<size_t>(stride), *m);
}

Result<PQMintOutput> WrapPQMintOutput(std::span<const uint8_t> b, int64_t stride) {
  if (auto ok = checkEnvelope(b, ShapeKind::ShapeKindPQMintOutput, true); !ok) return Fail(ok.error());
  if (stride <= 0) return Fail(ErrPQOwnerPubKeyWrongStride);
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return PQMintOutput(static_cast<TypeKind>(b[0]), static_cast<size_t>(stride), *m);
}

Result<AttestationOutput> WrapAttestationOutput(std::span<const uint8_t> b) {
  if (b.size() < EnvelopePrefix) return Fail(ErrShortEnvelope);
  // Only one family is accepted, and it is tested before the shape, the reverse of checkEnvelope:
  // {1, 1} fails on its family.
  if (b[0] != static_cast<uint8_t>(TypeKind::TypeKindBLS12381)) return Fail(ErrWrongTypeKind);
  if (b[1] != static_cast<uint8_t>(ShapeKind::ShapeKindAttestationOut)) return Fail(ErrWrongShapeKind);
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return AttestationOutput(*m);
}

Result<LockedOutput> WrapLockedOutput(std::span<const uint8_t> b) {
  // The family byte is ignored here, so {9, 15} passes, and the view has no TypeKind to report.
  if (auto ok = checkEnvelope(b, ShapeKind::ShapeKindLockedOutput, false); !ok) return Fail(ok.error());
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return LockedOutput(*m);
}

Result<UTXO> WrapUTXO(std::span<const uint8_t> b) {
  if (auto ok = checkEnvelope(b, ShapeKind::ShapeKindUTXO, false); !ok) return Fail(ok.error());
  auto m = parseBody(b);
  if (!m) return Fail(m.error());
  return UTXO(*m);
}

}  // namespace kiv::utxo::wire
