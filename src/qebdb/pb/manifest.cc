/*
 * Encodes table-set changes as fixed 32-byte records, and a set of them as a count followed by
 * changes that each carry a size. The size lets a reader step over bytes behind the fields it
 * knows. The single change is read at fixed offsets, which must match the order in which its
 * writer puts the fields.
 */
#include "qebdb/pb/manifest.h"

#include "errors/panic.h"
#include "qebdb/pb/errors.h"
#include "qebdb/pb/wire.h"

namespace kiv::qebdb::pb {

std::vector<uint8_t> ManifestChange::Marshal() const {
  std::vector<uint8_t> out(kSize);
  (void)MarshalToSizedBuffer(out);
  return out;
}

Result<size_t> ManifestChange::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  if (buf.size() < kSize) return Fail(ErrShortBuffer);
  wire::Writer w(buf.data());
  w.U64(Id);
  w.U32(Op);
  w.U32(Level);
  w.U64(KeyId);
  w.U32(EncryptionAlgo);
  w.U32(Compression);
  return kSize;
}

Result<void> ManifestChange::Unmarshal(std::span<const uint8_t> data) {
  if (data.size() < kSize) return Fail(errBufferTooSmall);
  const uint8_t* p = data.data();
  Id = wire::GetU64(p);
  Op = static_cast<ManifestChange_Operation>(wire::GetU32(p + 8));
  Level = wire::GetU32(p + 12);
  KeyId = wire::GetU64(p + 16);
  // Here the plain name means the member, so the type needs its pb:: qualifier.
  EncryptionAlgo = static_cast<pb::EncryptionAlgo>(wire::GetU32(p + 24));
  Compression = wire::GetU32(p + 28);
  return {};
}

std::vector<uint8_t> ManifestChangeSet::Marshal() const {
  std::vector<uint8_t> out(Size());
  (void)MarshalToSizedBuffer(out);
  return out;
}

Result<size_t> ManifestChangeSet::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return Fail(ErrShortBuffer);
  if (Changes.size() > UINT32_MAX) Panic("pb: ManifestChangeSet of 2^32 changes or more cannot be encoded");
  wire::Writer w(buf.data());
  w.U32(static_cast<uint32_t>(Changes.size()));
  for (const ManifestChange& c : Changes) {
    w.U32(ManifestChange::kSize);
    (void)c.MarshalToSizedBuffer(std::span<uint8_t>(w.pos(), ManifestChange::kSize));
    w.Skip(ManifestChange::kSize);
  }
  return n;
}

Result<void> ManifestChangeSet::Unmarshal(std::span<const uint8_t> data) {
  if (data.size() < 4) return Fail(errBufferTooSmall);
  wire::Reader r(data);
  uint32_t count = 0;
  (void)r.U32(count);
  // Each change takes at least 4 + 32 bytes, so a count of 3 needs 4 + 108 = 112. The product is
  // taken in 64 bits and cannot overflow for a 32-bit count.
  if (4 + 36 * static_cast<uint64_t>(count) > data.size()) return Fail(errBufferTooSmall);
  Changes.assign(count, ManifestChange{});
  for (ManifestChange& c : Changes) {
    uint32_t size = 0;
    std::span<const uint8_t> body;
    // With at least 32 bytes in the view, the change's own decoding cannot fail, which is why its
    // result is dropped.
    if (!r.U32(size) || !r.View(size, body) || size < ManifestChange::kSize) return Fail(errBufferTooSmall);
    (void)c.Unmarshal(body);
  }
  return {};
}

}  // namespace kiv::qebdb::pb
