/*
 * Keeps a one-line text record in a directory so that it survives restarts. Reading and writing
 * share one path and one text form: a state word, followed by a decimal version when the state is
 * restoring. Writing and removing both end by flushing the directory, because the rename or unlink
 * is not durable until then. Writing the state none is handed to removal, so absence of the file
 * is how that state is stored.
 */
#include "database/qebdb/restore_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>


namespace kiv::database::qebdb {
namespace {

constexpr std::string_view kRestoring = "restoring";
constexpr std::string_view kUnrestored = "unrestored";
// More is not ours.
constexpr std::streamsize kMaxMarker = 256;

std::string pathIn(const std::string& dir) { return dir + "/" + std::string(restoreMarkerName); }

Result<void> syncDirOf(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("open {}: {}", dir, std::strerror(errno)));
  const int r = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (r != 0) return Fail(Errorf("fsync {}: {}", dir, std::strerror(err)));
  return {};
}

}  // namespace

restoreMarker readRestoreMarker(const std::string& dir) {
  const std::string path = pathIn(dir);
  // Only a missing file means none; other access failures go on to the read and can end as
  // unrestored.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return {};
  restoreMarker unrestored{restoreMarker::State::unrestored, 0};
  std::ifstream in(path, std::ios::binary);
  if (!in) return unrestored;
  std::string text(kMaxMarker, '\0');
  in.read(text.data(), kMaxMarker);
  // A short read is normal here; gcount gives the bytes that arrived, and the unused padding is
  // cut off.
  text.resize(static_cast<size_t>(in.gcount()));
  std::istringstream words(text);
  std::string state, base;
  words >> state >> base;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(base.data(), base.data() + base.size(), v);
  // The number must fill its whole word: "restoring 42" gives base 42, while "restoring 42x",
  // "restoring" alone or a value beyond 64 bits falls through to unrestored.
  if (state == kRestoring && !base.empty() && ec == std::errc() && end == base.data() + base.size()) {
    return {restoreMarker::State::restoring, v};
  }
  return unrestored;
}

Result<void> writeRestoreMarker(const std::string& dir, const restoreMarker& m) {
  if (m.state == restoreMarker::State::none) return removeRestoreMarker(dir);
  const std::string text = m.state == restoreMarker::State::restoring
                               ? fmt::format("{} {}\n", kRestoring, m.base)
                               : std::string(kUnrestored) + "\n";
  // Made beside the marker so that the rename stays within one filesystem and replaces the old
  // file in one step; mkostemp fills in the X's in place.
  std::string tmp = pathIn(dir) + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("create {}: {}", tmp, std::strerror(errno)));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(tmp.c_str());
    return Fail(Errorf("write {}: {}", tmp, std::strerror(written ? errno : err)));
  }
  if (::rename(tmp.c_str(), pathIn(dir).c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Fail(Errorf("rename {}: {}", tmp, std::strerror(e)));
  }
  return syncDirOf(dir);
}

Result<void> removeRestoreMarker(const std::string& dir) {
  const std::string path = pathIn(dir);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Errorf("remove {}: {}", path, std::strerror(errno)));
  }
  return syncDirOf(dir);
}

}  // namespace kiv::database::qebdb
