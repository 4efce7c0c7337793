// The byte sources and sinks the codec reads from and writes to, and the two
// input errors that pass through it unchanged.
#ifndef KIV_ETHDATA_RLP_IO_H_
#define KIV_ETHDATA_RLP_IO_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::ethdata::rlp {

inline constexpr Sentinel ErrEOF{"EOF"};
inline constexpr Sentinel ErrUnexpectedEOF{"unexpected EOF"};

// A byte source. Read fills a prefix of p and returns its length (at least 1
// for a non-empty p), or ErrEOF when nothing is left, or another error.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(std::span<uint8_t> p) = 0;
  // The number of unread bytes, when the source knows it (in-memory sources).
  virtual std::optional<uint64_t> Len() const { return std::nullopt; }
};

// A source that also reads one byte at a time.
class ByteReader : public Reader {
 public:
  virtual Result<uint8_t> ReadByte() = 0;
};

// A byte sink. Write takes all of p or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<size_t> Write(std::span<const uint8_t> p) = 0;
};

// Reads a byte span that the caller keeps alive.
class BytesReader final : public ByteReader {
 public:
  explicit BytesReader(std::span<const uint8_t> b) : b_(b) {}
  Result<size_t> Read(std::span<uint8_t> p) override;
  Result<uint8_t> ReadByte() override;
  std::optional<uint64_t> Len() const override { return b_.size(); }
  std::span<const uint8_t> rest() const { return b_; }

 private:
  std::span<const uint8_t> b_;
};

// Adds single-byte reads to a source, through a buffer of `size` bytes.
class BufferedReader final : public ByteReader {
 public:
  explicit BufferedReader(Reader& r, size_t size = 4096) : r_(&r), buf_(size) {}
  // Drops what is buffered and reads from r from now on.
  void Reset(Reader& r);
  Result<size_t> Read(std::span<uint8_t> p) override;
  Result<uint8_t> ReadByte() override;

 private:
  Result<void> Fill();

  Reader* r_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
};

// Collects everything written into a byte list.
class BytesWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const uint8_t> p) override {
    out.insert(out.end(), p.begin(), p.end());
    return p.size();
  }
  std::vector<uint8_t> out;
};

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_IO_H_
