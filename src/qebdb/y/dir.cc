/*
 * Opens a directory as a File and flushes its entries, with syncDir going through openDir for the
 * descriptor it syncs and closes.
 */
#include "qebdb/y/dir.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

Result<File> openDir(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Fail(Errorf("open {}: {}", path, ErrNotExist));
    return Fail(Errorf("open {}: {}", path, std::strerror(err)));
  }
  return File(fd, path);
}

Result<void> syncDir(const std::string& dir) {
  auto f = openDir(dir);
  // Wrapf keeps only the text, so Is(error, ErrNotExist) holds after openDir but not here.
  if (!f) return Fail(Wrapf(f.error(), "While opening directory: {}.", dir));
  auto synced = f->Sync();
  // Closes even after a failed sync, so the descriptor is not leaked; the sync error is reported
  // first.
  auto closed = f->Close();
  if (!synced) return Fail(Wrapf(synced.error(), "While syncing directory: {}.", dir));
  if (!closed) return Fail(Wrapf(closed.error(), "While closing directory: {}.", dir));
  return {};
}

}  // namespace kiv::qebdb::y
