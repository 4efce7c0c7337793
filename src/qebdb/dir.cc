/*
 * Syncs a directory through a read-only handle and reports which step failed, with its path.
 */
#include "qebdb/dir.h"

#include "qebdb/y/fail.h"

namespace kiv::qebdb {

Result<y::File> openDir(const std::string& path) { return y::OpenExistingFile(path, y::ReadOnly); }

Result<void> syncDir(const std::string& dir) {
  auto f = openDir(dir);
  if (!f) return Fail(y::Wrapf(f.error(), "While opening directory: {}.", dir));
  auto synced = f->Sync();
  // Close runs before either result is checked, so a failed sync still releases the handle; if
  // both fail, the sync error is returned.
  auto closed = f->Close();
  if (!synced) return Fail(y::Wrapf(synced.error(), "While syncing directory: {}.", dir));
  if (!closed) return Fail(y::Wrapf(closed.error(), "While closing directory: {}.", dir));
  return {};
}

}  // namespace kiv::qebdb
