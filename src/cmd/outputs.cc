#include "cmd/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cmd/fileio.h"
#include "strconv/quote.h"

namespace kiv::cmd {
namespace {

std::string_view Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// The directory that holds `path`, as the file system would resolve it.
std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// What writing `path` needs: a regular file or nothing there (links are
// followed, as the writes follow them), in a directory that can take a new
// entry; with `rewrite`, an existing file must itself be writable.
Result<void> CheckPath(const std::string& path, bool rewrite) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(Errorf("not a regular file ({})", Kind(st.st_mode)));
    if (rewrite && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return Fail(PathError("cannot write to", path, errno));
    }
  } else if (errno != ENOENT) {
    return Fail(PathError("stat", path, errno));
  }
  const std::string dir = DirOf(path);
  if (::stat(dir.c_str(), &st) != 0) return Fail(PathError("directory", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(PathError("directory", dir, ENOTDIR));
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Fail(PathError("cannot write to directory", dir, errno));
  }
  return {};
}

Result<void> CheckOutput(const std::string& output) {
  if (auto r = CheckPath(output, /*rewrite=*/false); !r) return r;
  // The ".tmp" name is cleared before the write; a directory there cannot be.
  const std::string tmp = output + ".tmp";
  struct stat st {};
  if (::lstat(tmp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(Errorf("{} is a directory", tmp));
  return {};
}

}  // namespace

Result<void> CheckOutputs(std::string_view output, std::string_view apply_aliases) {
  if (output != "/dev/stdout") {
    if (auto r = CheckOutput(std::string(output)); !r) {
      return Fail(Errorf("invalid --output {}: {}", strconv::Quote(output), r.error()));
    }
  }
  if (!apply_aliases.empty()) {
    if (auto r = CheckPath(std::string(apply_aliases), /*rewrite=*/true); !r) {
      return Fail(Errorf("invalid --apply-aliases {}: {}", strconv::Quote(apply_aliases), r.error()));
    }
  }
  return {};
}

}  // namespace kiv::cmd
