// BatchBuffer: one growable block of bytes holding a sequence of slices,
// each behind its 4-byte little-endian length, so that the stream export's
// producers encode records straight into large pre-allocated memory and the
// sender merges whole buffers with one copy each.
#ifndef KIV_QEBDB_BATCH_BUFFER_H_
#define KIV_QEBDB_BATCH_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::qebdb {

class BatchBuffer {
 public:
  // Room for capacity bytes, reserved (not touched) until used.
  BatchBuffer(size_t capacity, std::string_view tag);
  ~BatchBuffer();
  BatchBuffer(const BatchBuffer&) = delete;
  BatchBuffer& operator=(const BatchBuffer&) = delete;

  // Appends a slice of n bytes for the caller to fill.
  std::span<uint8_t> SliceAllocate(size_t n);
  // Calls fn with every slice in order; stops at fn's first error.
  Result<void> SliceIterate(const std::function<Result<void>(std::span<const uint8_t>)>& fn) const;
  // Bytes of content, length fields included.
  size_t Len() const { return len_; }
  // The content: every slice behind its 4-byte little-endian length.
  std::span<const uint8_t> Bytes() const { return {buf_.get(), len_}; }
  // Appends the content (every slice) of other.
  void Write(const BatchBuffer& other);
  // Lets the memory go; the buffer is empty afterwards.
  void Release();
  const std::string& Tag() const { return tag_; }

  // Bytes held by every live buffer of the process.
  static int64_t HeldBytes();

 private:
  void grow(size_t need);

  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0;
  size_t len_ = 0;
  std::string tag_;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_BATCH_BUFFER_H_
