// The store's directories: creating them, and the advisory lock that keeps
// a second writer (or a writer beside readers) out of a directory, with its
// informational "LOCK" file holding the writer's process id.
#ifndef KIV_QEBDB_DIR_LOCK_H_
#define KIV_QEBDB_DIR_LOCK_H_

#include <memory>
#include <string>

#include "errors/error.h"
#include "qebdb/options.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb {

inline constexpr char lockFile[] = "LOCK";

// A held directory lock. The lock is on the directory's own handle (an
// open file description), so two opens of one directory exclude each other
// within one process too.
class directoryLockGuard {
 public:
  directoryLockGuard(y::File f, std::string path, bool readOnly)
      : f_(std::move(f)), path_(std::move(path)), readOnly_(readOnly) {}
  directoryLockGuard(const directoryLockGuard&) = delete;
  directoryLockGuard& operator=(const directoryLockGuard&) = delete;

  // Removes the pid file (unless read-only) and closes the handle, which
  // drops the lock: the removal's error, else the close's. A released
  // guard reports the invalid-argument error.
  Result<void> release();

  const std::string& path() const { return path_; }

 private:
  y::File f_;
  std::string path_;  // absolute path of the pid file
  bool readOnly_;
};

// Locks dir, shared when readOnly, else exclusively with the pid file
// pidFileName written. Never waits: a held lock fails at once.
Result<std::unique_ptr<directoryLockGuard>> acquireDirectoryLock(const std::string& dir,
                                                                 const std::string& pidFileName, bool readOnly);

// Whether path exists; an error for anything but absence.
Result<bool> exists(const std::string& path);

// Creates Dir and then ValueDir when missing (with parents, mode 0700); a
// read-only store creates nothing and fails on a missing one.
Result<void> createDirs(const Options& opt);

// The absolute, normalised form of an existing directory (symbolic links
// resolved), so that two paths to one directory compare equal.
Result<std::string> canonicalDir(const std::string& dir);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_DIR_LOCK_H_
