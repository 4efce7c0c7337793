/*
 * Turns a table id into its file name and back; both directions use fileSuffix, so a name built
 * here parses to the same id while that id fits in int64_t.
 */
#include "qebdb/table/filename.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

namespace kiv::qebdb::table {

std::optional<uint64_t> ParseFileID(std::string_view name) {
  if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (!name.ends_with(fileSuffix)) return std::nullopt;
  name.remove_suffix(fileSuffix.size());
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  // Parsed as signed, so a number above the int64_t maximum is out of range and gives none.
  int64_t id = 0;
  const auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec != std::errc() || p != name.data() + name.size() || id < 0) return std::nullopt;
  return static_cast<uint64_t>(id);
}

std::string IDToFilename(uint64_t id) { return fmt::format("{:06d}{}", id, fileSuffix); }

std::string NewFilename(uint64_t id, std::string_view dir) {
  return (std::filesystem::path(dir) / IDToFilename(id)).string();
}

}  // namespace kiv::qebdb::table
