// Byte writers and the level-aware writer every log line goes through.
#ifndef KIV_LOG_WRITER_H_
#define KIV_LOG_WRITER_H_

#include <memory>
#include <string_view>

#include "errors/error.h"
#include "log/level.h"

namespace kiv::log {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<size_t> Write(std::string_view p) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Result<void> Close() = 0;
};

class LevelWriter : public Writer {
 public:
  virtual Result<size_t> WriteLevel(Level l, std::string_view p) = 0;
};

// Makes any byte writer a LevelWriter; the level is ignored.
class LevelWriterAdapter final : public LevelWriter, public Closer {
 public:
  explicit LevelWriterAdapter(std::shared_ptr<Writer> w) : Writer_(std::move(w)) {}
  Result<size_t> Write(std::string_view p) override { return Writer_->Write(p); }
  Result<size_t> WriteLevel(Level, std::string_view p) override { return Writer_->Write(p); }
  // The wrapped writer's Close when it has one; otherwise no error.
  Result<void> Close() override;

 private:
  std::shared_ptr<Writer> Writer_;
};

// Writes to a file descriptor, the whole buffer in one call where the system
// allows, retrying short writes and interruptions.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  Result<size_t> Write(std::string_view p) override;

 private:
  int fd_;
};

}  // namespace kiv::log

#endif  // KIV_LOG_WRITER_H_
