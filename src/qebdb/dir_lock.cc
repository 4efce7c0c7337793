/*
 * Guards a store directory with flock on the directory's own handle and records the writer's
 * process id beside it. Acquiring resolves the pid path, takes the lock, then writes the file; the
 * returned guard owns the handle and path, and its release undoes the steps in reverse. The pid
 * file plays no part in deciding who holds the lock. A directory that may be missing has to be
 * created before it can be locked.
 */
#include "qebdb/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "qebdb/wrap.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/durable.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

Error osError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

Result<void> writePidFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(osError("open", path, errno));
  const std::string text = fmt::format("{}\n", ::getpid());
  size_t done = 0;
  // write may take only part of the text, so the loop resumes at done; an interrupted call is
  // repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Fail(osError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Fail(osError("close", path, errno));
  return {};
}

// Creates path and its missing parents, each with mode 0700.
Result<void> mkdirAll(const std::string& path) {
  std::filesystem::path sofar;
  for (const auto& part : std::filesystem::path(path).lexically_normal()) {
    sofar /= part;
    // For "a/b/" the walk makes a, then a/b, and skips the empty last part. A skipped part still
    // stays in sofar, so later parts resolve correctly.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return Fail(osError("mkdir", sofar.string(), errno));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<directoryLockGuard>> acquireDirectoryLock(const std::string& dir,
                                                                 const std::string& pidFileName, bool readOnly) {
  std::error_code ec;
  // Made absolute so that release removes the same file even if the working directory changes
  // meanwhile.
  const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dir) / pidFileName, ec);
  if (ec) {
    return Fail(wrap(Errorf("{}", ec.message()), "cannot get absolute path for pid lock file"));
  }
  auto f = y::openDir(dir);
  if (!f) return Fail(wrapf(f.error(), "cannot open directory {}", strconv::Quote(dir)));
  int rc;
  do {
    rc = ::flock(f->Fd(), (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const Error err = osError("flock", dir, errno);
    (void)f->Close();
    return Fail(wrapf(err, "Cannot acquire directory lock on {}.  Another process is using this Vedada database.",
                      strconv::Quote(dir)));
  }
  // Readers share the lock, so none of them owns the pid file. The writer truncates it only once
  // the exclusive lock is held.
  if (!readOnly) {
    if (auto w = writePidFile(abs.string()); !w) {
      (void)f->Close();
      return Fail(wrapf(w.error(), "Cannot write pid file {}", strconv::Quote(abs.string())));
    }
  }
  return std::make_unique<directoryLockGuard>(std::move(*f), abs.string(), readOnly);
}

Result<void> directoryLockGuard::release() {
  if (!f_.IsOpen()) return Fail(Errorf("invalid argument"));
  Result<void> removed;
  if (!readOnly_) y::detail::NoteRemove(path_);
  // Unlinked while the lock is still held: after the close another writer could have locked the
  // directory and written its own pid file, which this would delete.
  if (!readOnly_ && ::unlink(path_.c_str()) != 0) removed = Fail(osError("remove", path_, errno));
  auto closed = f_.Close();
  path_.clear();
  if (!removed) return removed;
  return closed;
}

Result<bool> exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(osError("stat", path, errno));
}

Result<void> createDirs(const Options& opt) {
  // When both options name one missing directory, the first pass makes it and the second finds it.
  for (const std::string* path : {&opt.Dir, &opt.ValueDir}) {
    auto ok = exists(*path);
    if (!ok) return Fail(wrapf(ok.error(), "Invalid Dir: {}", strconv::Quote(*path)));
    if (*ok) continue;
    if (opt.ReadOnly) return Fail(Errorf("Cannot find directory {} for read-only open", strconv::Quote(*path)));
    if (auto r = mkdirAll(*path); !r) return Fail(wrapf(r.error(), "Error Creating Dir: {}", strconv::Quote(*path)));
  }
  return {};
}

Result<std::string> canonicalDir(const std::string& dir) {
  std::error_code ec;
  // Fails on a missing path, so the directory must exist by now.
  const std::filesystem::path p = std::filesystem::canonical(dir, ec);
  if (ec) return Fail(Errorf("realpath {}: {}", dir, ec.message()));
  return p.string();
}

}  // namespace kiv::qebdb
