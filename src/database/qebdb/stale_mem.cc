/*
 * Works in two passes, one that collects the matching paths and one that finds each a free name
 * and renames it, so the listing is finished before the directory changes; a failure part-way
 * leaves the earlier files moved.
 */
#include "database/qebdb/stale_mem.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "database/qebdb/replicate_log.h"

namespace kiv::database::qebdb {
namespace {

namespace fs = std::filesystem;

// The first name of the form path.stale[.n] that does not exist yet.
std::string asideName(const std::string& path) {
  std::string to = path + std::string(staleMemSuffix);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken too. With x.mem.stale
  // and x.mem.stale.1 present, the result is x.mem.stale.2.
  for (int n = 1; fs::symlink_status(to, ec).type() != fs::file_type::not_found; ++n) {
    to = fmt::format("{}{}.{}", path, staleMemSuffix, n);
  }
  return to;
}

}  // namespace

Result<void> moveStaleMemFiles(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return Fail(Errorf("open {}: {}", dir, ec.message()));
  std::vector<std::string> stale;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    const std::string name = it->path().filename().string();
    if (name.ends_with(".mem")) stale.push_back((fs::path(dir) / name).string());
  }
  // A failed increment turns the iterator into the end, so the loop just stops and the error shows
  // only here.
  if (ec) return Fail(Errorf("readdir {}: {}", dir, ec.message()));
  for (const std::string& path : stale) {
    const std::string to = asideName(path);
    fs::rename(path, to, ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return Fail(Errorf("rename {} {}: {}", path, to, ec.message()));
    logWarn("[qebdb] moved stale memtable file {} aside to {}", path, to);
  }
  return {};
}

}  // namespace kiv::database::qebdb
