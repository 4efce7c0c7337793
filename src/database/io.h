// The byte streams of Backup and Load.
#ifndef KIV_DATABASE_IO_H_
#define KIV_DATABASE_IO_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/error.h"

namespace kiv::database {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `p` or fails.
  virtual Result<void> Write(std::span<const uint8_t> p) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to p.size() bytes into `p`; 0 at the end of the stream.
  virtual Result<size_t> Read(std::span<uint8_t> p) = 0;
};

}  // namespace kiv::database

#endif  // KIV_DATABASE_IO_H_
