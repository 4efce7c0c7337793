// The QEB writer. A Builder appends lists, objects and byte data into one
// growing buffer and fills the header on Finish. Setters do not return
// errors: a write that would push the message past the format's 32-bit limits
// marks the builder failed, later writes are skipped, and Finish reports
// ErrMessageTooLarge.
#ifndef KIV_QEB_BUILDER_H_
#define KIV_QEB_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qeb/format.h"

namespace kiv::qeb {

class Builder;

// A fixed-size object being written; a small value passed by copy.
class ObjectBuilder {
 public:
  ObjectBuilder() = default;

  void SetUint8(size_t field, uint8_t v);
  void SetUint32(size_t field, uint32_t v);
  void SetUint64(size_t field, uint64_t v);
  // Copies `v` inline at the field.
  void SetBytesFixed(size_t field, std::span<const uint8_t> v);
  // Appends `v` at the end of the message and points the 8-byte field at it.
  void SetBytes(size_t field, std::span<const uint8_t> v);
  void SetText(size_t field, std::string_view v);
  // Points the 8-byte field at a list written earlier (absolute position and
  // element count; 0 for either stores an empty list).
  void SetList(size_t field, uint64_t listPos, uint64_t count);
  void FinishAsRoot();

  uint64_t startPos() const { return startPos_; }
  uint64_t dataSize() const { return dataSize_; }

 private:
  friend class Builder;
  ObjectBuilder(Builder* b, uint64_t start, uint64_t size) : b_(b), startPos_(start), dataSize_(size) {}

  Builder* b_ = nullptr;
  uint64_t startPos_ = 0;
  uint64_t dataSize_ = 0;
};

// A list being written: elements are appended back to back; the element
// stride is the caller's and is not stored.
class ListBuilder {
 public:
  ListBuilder() = default;

  void AddUint8(uint8_t v);
  void AddUint32(uint32_t v);
  // Appends the bytes as they are, as one element.
  void AddBytes(std::span<const uint8_t> v);
  // (absolute position of the first element, element count).
  std::pair<uint64_t, uint64_t> Finish() const { return {startPos_, count_}; }

 private:
  friend class Builder;
  ListBuilder(Builder* b, uint64_t start) : b_(b), startPos_(start) {}

  Builder* b_ = nullptr;
  uint64_t startPos_ = 0;
  uint64_t count_ = 0;
};

class Builder {
 public:
  // A builder over a zeroed buffer of `capacity` bytes (256 below 16).
  explicit Builder(size_t capacity);

  // Back to an empty message: pos 16, no root, no failure. The buffer stays.
  void Reset();

  ObjectBuilder StartObject(size_t size);
  ListBuilder StartList(size_t elemSize);

  // Writes the root offset and total size into the header and returns the
  // message bytes, a view of the builder's buffer valid until its next write.
  Result<std::span<const uint8_t>> Finish();
  // As Finish, moving the buffer out (cut to the message) for callers that
  // keep it. The builder is empty afterwards.
  Result<std::vector<uint8_t>> FinishAndRelease();

  uint64_t pos() const { return pos_; }
  uint64_t rootOffset() const { return rootOffset_; }
  size_t capacity() const { return buf_.size(); }
  bool failed() const { return failed_; }

  // Lowers the size limit below the format's own so that the limit paths can
  // be exercised without 4 GiB buffers.
  void SetLimitForTesting(uint64_t limit) { limit_ = limit; }

 private:
  friend class ObjectBuilder;
  friend class ListBuilder;

  // Grows the buffer (max of twice its length and `needed`) when it is
  // shorter than `needed`; false (and failed) when `needed` is over the limit.
  bool Grow(uint64_t needed);
  bool Align(uint64_t a);
  bool Append(std::span<const uint8_t> v);
  bool AppendZeros(uint64_t n);
  // Makes sure the object's bytes up to start + end exist, zero-filled.
  bool EnsureField(uint64_t start, uint64_t end);
  void MarkFailed() { failed_ = true; }
  uint8_t* At(uint64_t p) { return buf_.data() + p; }
  void WriteHeaderStart();

  std::vector<uint8_t> buf_;
  uint64_t pos_ = HeaderSize;
  uint64_t rootOffset_ = 0;
  uint64_t limit_ = MaxMessageSize;
  bool failed_ = false;
};

// NewBuilder of the format: magic and version written, pos 16.
inline std::unique_ptr<Builder> NewBuilder(size_t capacity) { return std::make_unique<Builder>(capacity); }

// Builders from the shared pool, returned to it when the handle goes away
// (or by PutBuilder). Safe for concurrent use.
struct PoolReturn {
  void operator()(Builder* b) const;
};
using PooledBuilder = std::unique_ptr<Builder, PoolReturn>;

// A reset builder from the pool (a new one over 512 bytes when it is empty).
PooledBuilder GetBuilder();
void PutBuilder(PooledBuilder b);

}  // namespace kiv::qeb

#endif  // KIV_QEB_BUILDER_H_
