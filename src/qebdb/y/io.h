// Byte writers, for streams the store writes to (backups, enciphered
// streams).
#ifndef KIV_QEBDB_Y_IO_H_
#define KIV_QEBDB_Y_IO_H_

#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::y {

// The end of a log file's records (the value-log reader's).
inline constexpr Sentinel ErrEOF{"ErrEOF: End of file"};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of p or fails.
  virtual Result<void> Write(std::span<const uint8_t> p) = 0;
};

// Appends to a byte list.
class BufferWriter final : public Writer {
 public:
  Result<void> Write(std::span<const uint8_t> p) override {
    buf_.insert(buf_.end(), p.begin(), p.end());
    return {};
  }
  const std::vector<uint8_t>& bytes() const { return buf_; }

 private:
  std::vector<uint8_t> buf_;
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_IO_H_
