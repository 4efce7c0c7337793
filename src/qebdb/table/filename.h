// Table file names: the table id in decimal, zero-padded to six digits, and
// ".sst".
#ifndef KIV_QEBDB_TABLE_FILENAME_H_
#define KIV_QEBDB_TABLE_FILENAME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::qebdb::table {

inline constexpr std::string_view fileSuffix = ".sst";

// The id of a table file name: its last path element is a decimal number
// (an optional leading plus sign allowed) followed by ".sst". Negative
// numbers and other names give none.
std::optional<uint64_t> ParseFileID(std::string_view name);
// 7 -> "000007.sst".
std::string IDToFilename(uint64_t id);
// IDToFilename joined to dir.
std::string NewFilename(uint64_t id, std::string_view dir);

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_FILENAME_H_
