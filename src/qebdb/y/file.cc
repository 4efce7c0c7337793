/*
 * Wraps a POSIX descriptor in an owned handle whose failures come back as errors naming the
 * operation and the file. Both openers go through one helper, which also marks data-sync handles;
 * Write relies on that mark to report durable bytes. Write, Truncate and Sync ask the fault hook
 * before any system call, so an injected errno leaves with the same error text as a real one.
 */
#include "qebdb/y/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qebdb/y/durable.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb::y {

// While this is 0, asking for data sync adds no open flag and no handle is marked data-sync.
int datasyncFileFlag = 0;

namespace {

Error PathError(std::string_view op, std::string_view name, int err) {
  // ENOENT alone wraps a sentinel that callers can test with Is; other errnos survive as text.
  if (err == ENOENT) return Errorf("{} {}: {}", op, name, ErrNotExist);
  return Errorf("{} {}: {}", op, name, std::strerror(err));
}

Result<File> Open(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", name, errno));
  // With a flag of 0 the mask test alone would hold for every file, hence the first condition.
  return File(fd, name, datasyncFileFlag != 0 && (flags & datasyncFileFlag) == datasyncFileFlag);
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  // Without this check a self-move would close the handle's own descriptor.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    dataSync_ = o.dataSync_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Error File::OpError(std::string_view op, int err) const { return PathError(op, name_, err); }

Result<void> File::Write(std::span<const uint8_t> p) {
  int injected = 0;
  if (const FileFault f = detail::CheckFileFault(FileOp::Write, name_, p.size()); f.err != 0) {
    injected = f.err;
    // With partial 4 and a 10-byte p, the loop writes 4 bytes and the injected error follows; the
    // min keeps first() within the span.
    p = p.first(std::min(f.partial, p.size()));
  }
  while (!p.empty()) {
    const ssize_t n = ::write(fd_, p.data(), p.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpError("write", errno));
    }
    p = p.subspan(static_cast<size_t>(n));
  }
  // Checked before NoteSync, so a write made to fail is not recorded as durable.
  if (injected != 0) return Fail(OpError("write", injected));
  // Through the data-sync flag the bytes are durable once written.
  if (dataSync_) detail::NoteSync(fd_, name_);
  return {};
}

Result<size_t> File::Read(std::span<uint8_t> p) {
  for (;;) {
    const ssize_t n = ::read(fd_, p.data(), p.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(OpError("read", errno));
  }
}

Result<size_t> File::ReadAt(std::span<uint8_t> p, uint64_t off) {
  size_t done = 0;
  while (done < p.size()) {
    // pread leaves the offset that Read and Write advance untouched. In a 6-byte file, 4 bytes
    // asked at 5 yield 1, then 0 ends the loop.
    const ssize_t n = ::pread(fd_, p.data() + done, p.size() - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpError("read", errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<uint64_t> File::Seek(int64_t off, int whence) {
  const off_t r = ::lseek(fd_, static_cast<off_t>(off), whence);
  if (r < 0) return Fail(OpError("seek", errno));
  return static_cast<uint64_t>(r);
}

Result<uint64_t> File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(OpError("stat", errno));
  return static_cast<uint64_t>(st.st_size);
}

Result<void> File::Truncate(uint64_t size) {
  if (const FileFault f = detail::CheckFileFault(FileOp::Truncate, name_, 0); f.err != 0)
    return Fail(OpError("truncate", f.err));
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return Fail(OpError("truncate", errno));
  return {};
}

Result<void> File::Sync() {
  if (const FileFault f = detail::CheckFileFault(FileOp::Sync, name_, 0); f.err != 0)
    return Fail(OpError("sync", f.err));
  detail::NoteSync(fd_, name_);
  if (::fsync(fd_) != 0) return Fail(OpError("sync", errno));
  return {};
}

Result<void> File::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared first, so a second Close or the destructor cannot close a number the system may have
  // handed out again.
  fd_ = -1;
  // The descriptor is gone whatever close reports; EINTR is not retried.
  if (::close(fd) != 0 && errno != EINTR) return Fail(OpError("close", errno));
  return {};
}

Result<File> OpenExistingFile(const std::string& name, uint32_t flags) {
  int f = (flags & ReadOnly) ? O_RDONLY : O_RDWR;
  if (flags & Sync) f |= datasyncFileFlag;
  return Open(name, f, 0);
}

Result<File> OpenTruncFile(const std::string& name, bool sync) {
  int f = O_RDWR | O_CREAT | O_TRUNC;
  if (sync) f |= datasyncFileFlag;
  return Open(name, f, 0600);
}

}  // namespace kiv::qebdb::y
