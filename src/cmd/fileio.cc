/*
 * Wraps the POSIX file calls so that failures come back as error values with the operation, the
 * path and a lowercase reason. Both read functions share one loop, which can wipe outgrown buffers
 * and enforce a size limit, and both write functions share one that finishes, optionally syncs and
 * closes the file. The write functions differ only in how they open the path: one truncates what
 * is there, the other removes it and creates a new file.
 */
#include "cmd/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kiv::cmd {
namespace {

// Lowers a leading capital, so "No such file or directory" becomes "no such file or directory". A
// text that starts with two capitals is kept, as it probably opens with an abbreviation.
std::string Reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) {
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  }
  return r;
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads to the end into `out`. With `secret`, a full buffer is moved to a
// larger one by hand so the old one can be wiped first.
Result<void> ReadAll(const std::string& path, std::string& out, bool secret, size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  struct stat st {};
  size_t cap = 512;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return Fail(ErrFileTooLarge);
    // The extra byte leaves room for the read that finds the end: a file of 100 bytes fills 100 of
    // at least 101, and the next read returns 0 without growing the buffer. Files that report size
    // 0, such as pipes, start from 512.
    cap = static_cast<size_t>(st.st_size) + 1;
  }
  out.reserve(cap);
  size_t len = 0;
  for (;;) {
    if (len == out.capacity()) {
      if (secret) {
        std::string bigger;
        // Reserving first means the copy is made once, into its final buffer.
        bigger.reserve(out.capacity() * 2);
        bigger.assign(out.data(), len);
        Wipe(out);
        out.swap(bigger);
      } else {
        out.reserve(out.capacity() * 2);
      }
    }
    size_t room = out.capacity() - len;
    out.resize(len + room);  // within capacity: no reallocation
    ssize_t n = ::read(fd.get(), out.data() + len, room);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) {
        out.resize(len);
        continue;
      }
      out.resize(len);
      return Fail(PathError("read", path, err));
    }
    len += static_cast<size_t>(n);
    out.resize(len);
    if (len > max_bytes) return Fail(ErrFileTooLarge);  // a device or a growing file
    if (n == 0) return {};
  }
}

// Writes `data` to the open file, then closes it.
Result<void> WriteAndClose(Fd& fd, const std::string& path, std::string_view data, bool sync) {
  // A write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
  // other 6.
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (sync && ::fsync(fd.get()) != 0) return Fail(PathError("sync", path, errno));
  // The descriptor is released before the close, so the destructor does not close the number
  // again. Close is checked because some file systems report a failed write only here.
  if (::close(fd.release()) != 0) return Fail(PathError("close", path, errno));
  return {};
}

}  // namespace

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::New(std::string(op) + " " + std::string(path) + ": " + Reason(err));
}

Result<std::string> ReadFile(const std::string& path) {
  std::string out;
  try {
    // SIZE_MAX switches the limit off, leaving memory as the only bound.
    if (auto r = ReadAll(path, out, false, SIZE_MAX); !r) return Fail(r.error());
  } catch (const std::bad_alloc&) {
    // Genesis files have no size limit of their own; one too large for memory is an error.
    return Fail(PathError("read", path, ENOMEM));
  } catch (const std::length_error&) {
    return Fail(PathError("read", path, ENOMEM));
  }
  return out;
}

Result<SecretString> ReadSecretFile(const std::string& path, size_t max_bytes) {
  SecretString out;
  if (auto r = ReadAll(path, out.mutable_str(), true, max_bytes); !r) return Fail(r.error());
  return out;
}

Result<void> WriteFile(const std::string& path, std::string_view data, bool sync) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return WriteAndClose(fd, path, data, sync);
}

Result<void> WriteNewFile(const std::string& path, std::string_view data, bool sync) {
  // ENOENT only means that there was nothing to remove. Unlink removes a link itself and leaves
  // its target alone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  // If the name is taken again after the unlink, O_EXCL makes this open fail instead of using what
  // is there.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return WriteAndClose(fd, path, data, sync);
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error::New("rename " + from + " " + to + ": " + Reason(errno)));
  }
  return {};
}

}  // namespace kiv::cmd
