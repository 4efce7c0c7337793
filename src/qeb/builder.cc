/*
 * Appends objects, lists and byte data behind a 16-byte header in one buffer that may move when it
 * grows, so handles keep positions instead of pointers. Object and list writes go through
 * EnsureField or Append, and both leave it to Grow to enforce the size limit. A failure sticks:
 * later writes are skipped until Reset, and Finish returns the error. Root offset and total size
 * enter the header only in Finish, once they are known.
 */
#include "qeb/builder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qeb/pool.h"

namespace kiv::qeb {

namespace {

constexpr size_t pooledBuilderSize = 512;
// A builder whose buffer grew past this is dropped instead of pooled, so one
// large message does not pin its memory for the life of the process.
constexpr size_t maxPooledBuffer = 1 << 20;

Pool<Builder>& builderPool() {
  static Pool<Builder> pool([] { return std::make_unique<Builder>(pooledBuilderSize); });
  return pool;
}

}  // namespace

Builder::Builder(size_t capacity) : buf_(capacity < HeaderSize ? 256 : capacity, 0) { WriteHeaderStart(); }

void Builder::WriteHeaderStart() {
  detail::Store32(At(headerMagicOff), Magic);
  detail::Store16(At(headerVersionOff), Version);
  detail::Store16(At(headerFlagsOff), FlagNone);
}

void Builder::Reset() {
  if (buf_.size() < HeaderSize) buf_.assign(256, 0);
  WriteHeaderStart();
  pos_ = HeaderSize;
  rootOffset_ = 0;
  failed_ = false;
}

// The limit is tested before the capacity, so a large buffer cannot hide an oversized message.
// From 512 bytes, a need of 513 gives 1024 and a need of 2024 gives exactly 2024. Resizing may
// move the storage, so pointers from At must be taken afterwards.
bool Builder::Grow(uint64_t needed) {
  if (failed_) return false;
  if (needed > limit_ || needed > std::numeric_limits<size_t>::max()) {
    MarkFailed();
    return false;
  }
  if (needed <= buf_.size()) return true;
  uint64_t doubled = static_cast<uint64_t>(buf_.size()) * 2;
  uint64_t n = std::max(doubled, needed);
  // Past the limit the doubling would only waste memory; no message is longer.
  if (n > limit_) n = std::max(needed, limit_);
  buf_.resize(static_cast<size_t>(n));
  return true;
}

bool Builder::AppendZeros(uint64_t n) {
  if (n == 0) return !failed_;
  if (!Grow(pos_ + n)) return false;
  // A reused buffer can hold bytes of an earlier message here, because Reset rewrites only the
  // start of the header; padding and unset fields depend on this clearing.
  std::memset(At(pos_), 0, static_cast<size_t>(n));
  pos_ += n;
  return true;
}

// At position 28 with a = 8 this adds 4 zeros; the outer modulo turns a full 8 into 0 when the
// position is already aligned.
bool Builder::Align(uint64_t a) { return AppendZeros((a - pos_ % a) % a); }

bool Builder::Append(std::span<const uint8_t> v) {
  if (v.empty()) return !failed_;
  if (!Grow(pos_ + v.size())) return false;
  std::memcpy(At(pos_), v.data(), v.size());
  pos_ += v.size();
  return true;
}

bool Builder::EnsureField(uint64_t start, uint64_t end) {
  if (failed_) return false;
  uint64_t target = start + end;
  if (target < start) {
    MarkFailed();
    return false;
  }
  if (pos_ < target) return AppendZeros(target - pos_);
  return true;
}

ObjectBuilder Builder::StartObject(size_t size) {
  Align(Alignment);
  uint64_t start = pos_;
  EnsureField(start, size);
  return ObjectBuilder(this, start, size);
}

// Elements land at the end of the message, so a list must be complete before anything else is
// appended.
ListBuilder Builder::StartList(size_t /*elemSize*/) {
  Align(Alignment);
  return ListBuilder(this, pos_);
}

Result<std::span<const uint8_t>> Builder::Finish() {
  if (failed_ || pos_ > limit_ || rootOffset_ > UINT32_MAX) return kiv::Fail(ErrMessageTooLarge);
  detail::Store32(At(headerRootOff), static_cast<uint32_t>(rootOffset_));
  detail::Store32(At(headerSizeOff), static_cast<uint32_t>(pos_));
  return std::span<const uint8_t>(buf_.data(), static_cast<size_t>(pos_));
}

Result<std::vector<uint8_t>> Builder::FinishAndRelease() {
  auto r = Finish();
  if (!r) return kiv::Fail(r.error());
  std::vector<uint8_t> out = std::move(buf_);
  // The cut needs the old pos_, so it comes before Reset. The moved-from buffer is then replaced,
  // since Reset writes a header into it.
  out.resize(static_cast<size_t>(pos_));
  buf_.assign(256, 0);
  Reset();
  return out;
}

void ObjectBuilder::SetUint8(size_t field, uint8_t v) {
  if (!b_ || !b_->EnsureField(startPos_, static_cast<uint64_t>(field) + 1)) return;
  *b_->At(startPos_ + field) = v;
}

void ObjectBuilder::SetUint32(size_t field, uint32_t v) {
  if (!b_ || !b_->EnsureField(startPos_, static_cast<uint64_t>(field) + 4)) return;
  detail::Store32(b_->At(startPos_ + field), v);
}

void ObjectBuilder::SetUint64(size_t field, uint64_t v) {
  if (!b_ || !b_->EnsureField(startPos_, static_cast<uint64_t>(field) + 8)) return;
  detail::Store64(b_->At(startPos_ + field), v);
}

void ObjectBuilder::SetBytesFixed(size_t field, std::span<const uint8_t> v) {
  if (!b_ || !b_->EnsureField(startPos_, static_cast<uint64_t>(field) + v.size())) return;
  if (!v.empty()) std::memcpy(b_->At(startPos_ + field), v.data(), v.size());
}

void ObjectBuilder::SetBytes(size_t field, std::span<const uint8_t> v) {
  if (!b_ || !b_->EnsureField(startPos_, static_cast<uint64_t>(field) + 8)) return;
  uint64_t fieldPos = startPos_ + field;
  if (v.empty()) {
    detail::Store32(b_->At(fieldPos), 0);
    detail::Store32(b_->At(fieldPos + 4), 0);
    return;
  }
  // EnsureField has pushed pos_ to at least fieldPos + 8, so the distance cannot be negative or 0,
  // the value that marks an empty field.
  uint64_t dataPos = b_->pos_;
  if (v.size() > UINT32_MAX || dataPos - fieldPos > UINT32_MAX) {
    b_->MarkFailed();
    return;
  }
  if (!b_->Append(v)) return;
  detail::Store32(b_->At(fieldPos), static_cast<uint32_t>(dataPos - fieldPos));
  detail::Store32(b_->At(fieldPos + 4), static_cast<uint32_t>(v.size()));
}

void ObjectBuilder::SetText(size_t field, std::string_view v) {
  SetBytes(field, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
}

void ObjectBuilder::SetList(size_t field, uint64_t listPos, uint64_t count) {
  if (!b_ || !b_->EnsureField(startPos_, static_cast<uint64_t>(field) + 8)) return;
  uint64_t fieldPos = startPos_ + field;
  if (listPos == 0 || count == 0) {
    detail::Store32(b_->At(fieldPos), 0);
    detail::Store32(b_->At(fieldPos + 4), 0);
    return;
  }
  // The relative offset is a signed 32-bit value and the count a u32.
  int64_t rel = static_cast<int64_t>(listPos) - static_cast<int64_t>(fieldPos);
  // A list written before its object gives a negative distance: a list at 16 and a field at 48
  // store -32. With the default limit the accepted range is that of int32_t, INT32_MIN included.
  int64_t maxRel = static_cast<int64_t>(std::min<uint64_t>(b_->limit_, INT32_MAX));
  if (listPos > b_->limit_ || rel > maxRel || rel < -maxRel - 1 || count > UINT32_MAX) {
    b_->MarkFailed();
    return;
  }
  detail::Store32(b_->At(fieldPos), static_cast<uint32_t>(static_cast<int32_t>(rel)));
  detail::Store32(b_->At(fieldPos + 4), static_cast<uint32_t>(count));
}

void ObjectBuilder::FinishAsRoot() {
  if (b_) b_->rootOffset_ = startPos_;
}

void ListBuilder::AddUint8(uint8_t v) { AddBytes(std::span<const uint8_t>(&v, 1)); }

void ListBuilder::AddUint32(uint32_t v) {
  uint8_t le[4];
  detail::Store32(le, v);
  AddBytes(le);
}

// The count lives in this handle, not in the builder, so copies of a handle count separately. An
// empty `v` still counts as one element.
void ListBuilder::AddBytes(std::span<const uint8_t> v) {
  if (!b_ || !b_->Append(v)) return;
  // The element count is a u32 on the wire.
  if (++count_ > UINT32_MAX) b_->MarkFailed();
}

void PoolReturn::operator()(Builder* b) const {
  if (!b) return;
  std::unique_ptr<Builder> owned(b);
  if (owned->capacity() > maxPooledBuffer) return;
  builderPool().Put(std::move(owned));
}

PooledBuilder GetBuilder() {
  std::unique_ptr<Builder> b = builderPool().Get();
  // Resetting on the way out means a builder may go back to the pool in whatever state it is,
  // failed ones included.
  b->Reset();
  return PooledBuilder(b.release());
}

void PutBuilder(PooledBuilder b) { b.reset(); }

}  // namespace kiv::qeb
