#include "qebdb/pb/wire.h"

#include "errors/panic.h"

namespace kiv::qebdb::pb::wire {

void Writer::Bytes(std::span<const uint8_t> b) {
  // Lengths are 32-bit on the wire; a longer field would silently corrupt
  // the record, and the store's own limits keep every field far below this.
  if (b.size() > UINT32_MAX) Panic("pb: byte field of 4 GiB or more cannot be encoded");
  U32(static_cast<uint32_t>(b.size()));
  if (!b.empty()) std::memcpy(p_, b.data(), b.size());
  p_ += b.size();
}

bool Reader::U32(uint32_t& v) {
  if (remaining() < 4) return false;
  v = GetU32(in_.data() + off_);
  off_ += 4;
  return true;
}

bool Reader::U64(uint64_t& v) {
  if (remaining() < 8) return false;
  v = GetU64(in_.data() + off_);
  off_ += 8;
  return true;
}

bool Reader::Byte(uint8_t& v) {
  if (remaining() < 1) return false;
  v = in_[off_++];
  return true;
}

bool Reader::View(uint64_t n, std::span<const uint8_t>& out) {
  if (n > remaining()) return false;
  out = in_.subspan(off_, static_cast<size_t>(n));
  off_ += static_cast<size_t>(n);
  return true;
}

bool Reader::Bytes(std::vector<uint8_t>& out) {
  uint32_t n;
  std::span<const uint8_t> b;
  if (!U32(n) || !View(n, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

}  // namespace kiv::qebdb::pb::wire
