/*
 * Encodes pairs and lists of pairs front to back through a cursor over a buffer sized beforehand,
 * and decodes them in the same field order. Size, the writer and the reader of a record describe
 * one layout, so a new field must go into all three. A list puts each pair behind its own size and
 * leaves the bytes inside to the pair's methods.
 */
#include "qebdb/pb/kv.h"

#include "errors/panic.h"
#include "qebdb/pb/errors.h"
#include "qebdb/pb/wire.h"

namespace kiv::qebdb::pb {

std::vector<uint8_t> KV::Marshal() const {
  std::vector<uint8_t> out(Size());
  (void)MarshalToSizedBuffer(out);
  return out;
}

Result<size_t> KV::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return Fail(ErrShortBuffer);
  wire::Writer w(buf.data());
  w.Bytes(Key);
  w.Bytes(Value);
  w.Bytes(UserMeta);
  w.U64(Version);
  w.U64(ExpiresAt);
  w.Bytes(Meta);
  w.U32(StreamId);
  w.Byte(StreamDone ? 1 : 0);
  return n;
}

Result<void> KV::Unmarshal(std::span<const uint8_t> data) {
  if (data.size() < kFixedSize) return Fail(errBufferTooSmall);
  wire::Reader r(data);
  uint8_t done = 0;
  if (!r.Bytes(Key) || !r.Bytes(Value) || !r.Bytes(UserMeta) || !r.U64(Version) || !r.U64(ExpiresAt) ||
      !r.Bytes(Meta) || !r.U32(StreamId) || !r.Byte(done)) {
    return Fail(errBufferTooSmall);
  }
  // Any non-zero byte reads as true but is written back as 1.
  StreamDone = done != 0;
  return {};
}

size_t KVList::Size() const {
  // 4 bytes of count and 8 of AllocRef; each pair then adds its 4-byte size field.
  size_t n = 12;
  for (const KV& kv : Kv) n += kv.Size() + 4;
  return n;
}

std::vector<uint8_t> KVList::Marshal() const {
  std::vector<uint8_t> out(Size());
  (void)MarshalToSizedBuffer(out);
  return out;
}

Result<size_t> KVList::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return Fail(ErrShortBuffer);
  if (Kv.size() > UINT32_MAX) Panic("pb: KVList of 2^32 pairs or more cannot be encoded");
  wire::Writer w(buf.data());
  w.U32(static_cast<uint32_t>(Kv.size()));
  for (const KV& kv : Kv) {
    const size_t s = kv.Size();
    if (s > UINT32_MAX) Panic("pb: KV of 4 GiB or more cannot be encoded");
    w.U32(static_cast<uint32_t>(s));
    (void)kv.MarshalToSizedBuffer(std::span<uint8_t>(w.pos(), s));
    // The pair was written through a writer of its own, so this one still stands at the pair's
    // start.
    w.Skip(s);
  }
  w.U64(AllocRef);
  return n;
}

Result<void> KVList::Unmarshal(std::span<const uint8_t> data) {
  if (data.size() < 12) return Fail(errBufferTooSmall);
  wire::Reader r(data);
  uint32_t count = 0;
  (void)r.U32(count);
  // Every pair takes its 4-byte size and at least 37 bytes.
  if (4 + 41 * static_cast<uint64_t>(count) + 8 > data.size()) return Fail(errBufferTooSmall);
  Kv.assign(count, KV{});
  for (KV& kv : Kv) {
    uint32_t size = 0;
    std::span<const uint8_t> pair;
    // The view ends at the pair's stated size, so a pair cannot read into its neighbour.
    if (!r.U32(size) || !r.View(size, pair)) return Fail(errBufferTooSmall);
    if (auto ok = kv.Unmarshal(pair); !ok) return ok;
  }
  if (!r.U64(AllocRef)) return Fail(errBufferTooSmall);
  return {};
}

}  // namespace kiv::qebdb::pb
