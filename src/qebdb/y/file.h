// Opening files for the store, optionally with the platform's data-sync
// flag, and a small owned file handle.
#ifndef KIV_QEBDB_Y_FILE_H_
#define KIV_QEBDB_Y_FILE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "qebdb/y/io.h"

namespace kiv::qebdb::y {

// Wrapped in the error of an operation on a missing file or directory.
inline constexpr Sentinel ErrNotExist{"no such file or directory"};

// Open flags.
enum Flags : uint32_t {
  Sync = 1,      // open with the data-sync flag (O_DSYNC)
  ReadOnly = 2,
};

// The platform's data-sync open flag, recorded by Init.
extern int datasyncFileFlag;

// An open file, closed when dropped. Errors read "OP NAME: reason". Write,
// Sync and Truncate consult the test fault hook (fault.h); syncs, and the
// writes of a file opened with the data-sync flag, are reported to the
// durability recorder (durable.h).
class File final : public Writer {
 public:
  File() = default;
  File(int fd, std::string name, bool dataSync = false) : fd_(fd), name_(std::move(name)), dataSync_(dataSync) {}
  File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)), dataSync_(o.dataSync_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Writes all of p at the current offset.
  Result<void> Write(std::span<const uint8_t> p) override;
  // Reads up to p.size() bytes at the current offset; 0 at the end.
  Result<size_t> Read(std::span<uint8_t> p);
  // Reads up to p.size() bytes at `off`; fewer only at the end.
  Result<size_t> ReadAt(std::span<uint8_t> p, uint64_t off);
  Result<uint64_t> Seek(int64_t off, int whence);
  Result<uint64_t> Size() const;
  Result<void> Truncate(uint64_t size);
  // Flushes data and metadata to the device.
  Result<void> Sync();
  Result<void> Close();

 private:
  Error OpError(std::string_view op, int err) const;

  int fd_ = -1;
  std::string name_;
  bool dataSync_ = false;  // opened with the data-sync flag
};

// Opens an existing file read-write (read-only with ReadOnly), with the
// data-sync flag when Sync is set; never creates.
Result<File> OpenExistingFile(const std::string& name, uint32_t flags);
// Opens read-write, creating (permission 0600) or truncating, with the
// data-sync flag when sync is true.
Result<File> OpenTruncFile(const std::string& name, bool sync);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_FILE_H_
