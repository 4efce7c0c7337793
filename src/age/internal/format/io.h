// Byte readers and writers of the age library, and the buffered reader the
// header is read through.
#ifndef KIV_AGE_INTERNAL_FORMAT_IO_H_
#define KIV_AGE_INTERNAL_FORMAT_IO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::age::internal::format {

inline constexpr Sentinel ErrEOF{"EOF"};
inline constexpr Sentinel ErrUnexpectedEOF{"unexpected EOF"};
inline constexpr Sentinel ErrLineTooLong{"line too long"};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of p or fails.
  virtual Result<size_t> Write(std::span<const uint8_t> p) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to p.size() bytes; the end of input is ErrEOF. A reader returns
  // at least one byte or an error for a non-empty p, unless it says
  // otherwise.
  virtual Result<size_t> Read(std::span<uint8_t> p) = 0;
};

// A function used as a writer.
class WriterFunc final : public Writer {
 public:
  using Func = std::function<Result<size_t>(std::span<const uint8_t>)>;
  explicit WriterFunc(Func f) : f_(std::move(f)) {}
  Result<size_t> Write(std::span<const uint8_t> p) override { return f_(p); }

 private:
  Func f_;
};

// Reads until p is full. Nothing read is ErrEOF, part of p ErrUnexpectedEOF.
Result<void> ReadFull(Reader& r, std::span<uint8_t> p);

// Reads from a byte span. Readers that know it take its bytes in place.
class SpanReader final : public Reader {
 public:
  explicit SpanReader(std::span<const uint8_t> b) : b_(b) {}
  Result<size_t> Read(std::span<uint8_t> p) override;

  std::span<const uint8_t> Remaining() const { return b_; }
  // Up to n of the next bytes, consumed, without copying them.
  std::span<const uint8_t> Next(size_t n);

 private:
  std::span<const uint8_t> b_;
};

// Appends to a byte vector it does not own.
class VectorWriter final : public Writer {
 public:
  explicit VectorWriter(std::vector<uint8_t>& v) : v_(v) {}
  Result<size_t> Write(std::span<const uint8_t> p) override;

 private:
  std::vector<uint8_t>& v_;
};

// A reader with a fixed buffer, for peeking and reading lines. A read at
// least as large as the buffer, with nothing buffered, goes straight to the
// source.
class BufferedReader final : public Reader {
 public:
  BufferedReader(Reader& src, size_t size);
  // Owns its source.
  BufferedReader(std::unique_ptr<Reader> src, size_t size);

  size_t Size() const { return buf_.size(); }
  // Bytes read ahead and not yet consumed.
  size_t Buffered() const { return end_ - start_; }
  // Bytes consumed through this reader so far.
  uint64_t Consumed() const { return consumed_; }

  Result<size_t> Read(std::span<uint8_t> p) override;

  // The next n bytes (n at most Size()) without consuming them. Fewer
  // available fails with ErrEOF, or the source's error.
  Result<std::span<const uint8_t>> Peek(size_t n);

  // Reads through the next LF and returns the line with it. The input ending
  // first fails with ErrEOF (what was read is consumed), unless `rest` is set
  // and some bytes were read: then they are returned without an LF. A line of
  // more than `max` bytes, LF included, fails with ErrLineTooLong once `max`
  // bytes were consumed.
  Result<std::string> ReadLine(size_t max, bool rest = false);

 private:
  Result<void> Fill();

  std::unique_ptr<Reader> owned_;
  Reader* src_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
  std::optional<Error> err_;  // the source's error, reported once the buffer is drained
};

}  // namespace kiv::age::internal::format

#endif  // KIV_AGE_INTERNAL_FORMAT_IO_H_
