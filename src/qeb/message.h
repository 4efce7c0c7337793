// The QEB reader. Parse checks the header once; afterwards every read is in
// place and never fails: a field, list or byte string that does not lie
// inside the message reads as zero or empty. All position arithmetic is
// 64-bit, so hostile offsets and counts cannot wrap into the message.
#ifndef KIV_QEB_MESSAGE_H_
#define KIV_QEB_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <span>
#include <vector>

#include "errors/error.h"
#include "qeb/format.h"

namespace kiv::qeb {

struct bufRef;
class List;

// A view of one object of a message. The zero Object (no message) stands for
// an absent object: every read yields zero or empty.
class Object {
 public:
  Object() = default;
  Object(std::span<const uint8_t> msg, uint64_t offset) : msg_(msg), offset_(offset) {}

  uint8_t Uint8(size_t field) const;
  uint32_t Uint32(size_t field) const;
  uint64_t Uint64(size_t field) const;
  // The n bytes at the field, or empty when they are not all inside.
  std::span<const uint8_t> BytesFixedSlice(size_t field, size_t n) const;
  // The data a bytes field points at, or empty.
  std::span<const uint8_t> Bytes(size_t field) const;
  // The list a list field points at, when every element of `minStride` bytes
  // lies inside the message; otherwise the empty list.
  List ListStride(size_t field, size_t minStride) const;

  uint64_t offset() const { return offset_; }
  std::span<const uint8_t> message() const { return msg_; }

 private:
  // Absolute position of the field, or false when it overflows.
  bool FieldPos(size_t field, uint64_t& pos) const;

  std::span<const uint8_t> msg_;
  uint64_t offset_ = 0;
};

// A view of a list: `length` elements from `offset`; the stride is the
// caller's. The zero List is empty.
class List {
 public:
  List() = default;
  List(std::span<const uint8_t> msg, uint64_t offset, uint64_t length) : msg_(msg), offset_(offset), length_(length) {}

  // The element at index i of size s, or the zero Object past the end.
  qeb::Object Object(uint64_t i, size_t s) const;
  uint32_t Uint32(uint64_t i) const;
  // The s bytes of element i, or empty when it is past the end or outside.
  std::span<const uint8_t> Element(uint64_t i, size_t s) const;

  uint64_t offset() const { return offset_; }
  uint64_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  std::span<const uint8_t> msg_;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

// The counted reference to a pooled buffer a message may be made from. No
// message of this system is; the type fixes the ownership a pooled message
// would have.
struct bufRef {
  std::vector<uint8_t>* bufp = nullptr;
  std::vector<uint8_t> fallback;
  size_t n = 0;
  int cls = 0;
  std::atomic<int32_t> refs{0};

  std::span<const uint8_t> Bytes() const {
    const std::vector<uint8_t>& b = bufp ? *bufp : fallback;
    return std::span<const uint8_t>(b.data(), std::min(n, b.size()));
  }
};

// A parsed message: the first total-size bytes of the parsed buffer, sharing
// its storage. Valid as long as those bytes are not changed.
class Message {
 public:
  Message() = default;

  Object Root() const;
  std::span<const uint8_t> Bytes() const { return data_; }
  size_t Size() const { return data_.size(); }

 private:
  friend Result<Message> Parse(std::span<const uint8_t> buf);
  explicit Message(std::span<const uint8_t> data) : data_(data) {}

  std::span<const uint8_t> data_;
  const bufRef* refs_ = nullptr;
};

// Checks, in order: at least 16 bytes (ErrBufferTooSmall), the magic
// (ErrInvalidMagic), version 1 or 2 (ErrInvalidVersion), a total size of at
// least 16 and at most the buffer (ErrBufferTooSmall). Trailing bytes beyond
// the total size are not part of the message.
Result<Message> Parse(std::span<const uint8_t> buf);

}  // namespace kiv::qeb

#endif  // KIV_QEB_MESSAGE_H_
