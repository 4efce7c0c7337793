/*
 * Validates a message header and then reads objects and lists in place, without copying. Parse
 * cuts the span to the total size, Root turns the stored offset into an Object, and objects and
 * lists pass that same span on with new positions. Root does not check the offset it hands over;
 * the field reads compare their own range with the span, so a bad root offset shows up as zero or
 * empty values.
 */
#include "qeb/message.h"

namespace kiv::qeb {

Result<Message> Parse(std::span<const uint8_t> buf) {
  if (buf.size() < HeaderSize) return Fail(ErrBufferTooSmall);
  if (detail::Load32(buf.data() + headerMagicOff) != Magic) return Fail(ErrInvalidMagic);
  uint16_t version = detail::Load16(buf.data() + headerVersionOff);
  if (version != Version1 && version != Version2) return Fail(ErrInvalidVersion);
  uint64_t total = detail::Load32(buf.data() + headerSizeOff);
  if (total < HeaderSize || total > buf.size()) return Fail(ErrBufferTooSmall);
  return Message(buf.first(static_cast<size_t>(total)));
}

Object Message::Root() const {
  // A default-constructed Message has no header to read.
  if (data_.size() < HeaderSize) return Object();
  return Object(data_, detail::Load32(data_.data() + headerRootOff));
}

bool Object::FieldPos(size_t field, uint64_t& pos) const {
  if (msg_.empty()) return false;
  pos = offset_ + static_cast<uint64_t>(field);
  return pos >= offset_;
}

uint8_t Object::Uint8(size_t field) const {
  uint64_t pos;
  if (!FieldPos(field, pos) || pos >= msg_.size()) return 0;
  return msg_[static_cast<size_t>(pos)];
}

uint32_t Object::Uint32(size_t field) const {
  uint64_t pos;
  // Testing pos first keeps the unsigned subtraction from wrapping. With 32 bytes and pos 29 only
  // 3 remain, so the read gives 0.
  if (!FieldPos(field, pos) || pos > msg_.size() || msg_.size() - pos < 4) return 0;
  return detail::Load32(msg_.data() + pos);
}

uint64_t Object::Uint64(size_t field) const {
  uint64_t pos;
  if (!FieldPos(field, pos) || pos > msg_.size() || msg_.size() - pos < 8) return 0;
  return detail::Load64(msg_.data() + pos);
}

std::span<const uint8_t> Object::BytesFixedSlice(size_t field, size_t n) const {
  uint64_t pos;
  if (!FieldPos(field, pos) || pos > msg_.size() || msg_.size() - pos < n) return {};
  return msg_.subspan(static_cast<size_t>(pos), n);
}

std::span<const uint8_t> Object::Bytes(size_t field) const {
  uint64_t pos;
  const uint64_t len = msg_.size();
  if (!FieldPos(field, pos) || pos > len || len - pos < 4) return {};
  // The offset is unsigned here, so the data can only follow the field; ListStride reads it as
  // signed because a list may come before its object.
  uint64_t rel = detail::Load32(msg_.data() + pos);
  if (rel == 0) return {};
  if (len - pos < 8) return {};
  uint64_t n = detail::Load32(msg_.data() + pos + 4);
  uint64_t target = pos + rel;  // both below 2^33: no wrap
  if (target < HeaderSize || target > len || len - target < n) return {};
  return msg_.subspan(static_cast<size_t>(target), static_cast<size_t>(n));
}

List Object::ListStride(size_t field, size_t minStride) const {
  uint64_t pos;
  const uint64_t len = msg_.size();
  if (!FieldPos(field, pos) || pos > len || len - pos < 8) return {};
  int64_t rel = static_cast<int32_t>(detail::Load32(msg_.data() + pos));
  if (rel == 0) return {};
  uint64_t n = detail::Load32(msg_.data() + pos + 4);
  int64_t target = static_cast<int64_t>(pos) + rel;  // pos < 2^63: no wrap
  if (target < static_cast<int64_t>(HeaderSize) || static_cast<uint64_t>(target) >= len) return {};
  uint64_t t = static_cast<uint64_t>(target);
  // With no stride to multiply by, the count is capped at the message length, which still bounds a
  // caller's loop.
  if (minStride == 0) {
    if (n > len) return {};
  } else {
    // A 32-bit count times a 64-bit stride can exceed 64 bits, hence the 128-bit product.
    unsigned __int128 need = static_cast<unsigned __int128>(n) * minStride;
    if (need > len - t) return {};
  }
  return List(msg_, t, n);
}

qeb::Object List::Object(uint64_t i, size_t s) const {
  if (i >= length_) return {};
  unsigned __int128 at = static_cast<unsigned __int128>(i) * s + offset_;
  if (at > UINT64_MAX) return {};
  return qeb::Object(msg_, static_cast<uint64_t>(at));
}

uint32_t List::Uint32(uint64_t i) const {
  if (i >= length_) return 0;
  return Object(i, 4).Uint32(0);
}

std::span<const uint8_t> List::Element(uint64_t i, size_t s) const {
  if (i >= length_) return {};
  return Object(i, s).BytesFixedSlice(0, s);
}

}  // namespace kiv::qeb
