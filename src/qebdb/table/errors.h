// The table package's errors.
#ifndef KIV_QEBDB_TABLE_ERRORS_H_
#define KIV_QEBDB_TABLE_ERRORS_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "errors/error.h"

namespace kiv::qebdb::table {

// Wrapped by every failure that damaged table bytes cause (a bad footer,
// index, block offset, block header or entry), so that callers can tell
// damage from other failures.
inline constexpr Sentinel ErrCorruptTable{"corrupt table"};
// The end of a table's or block's data.
inline constexpr Sentinel ErrEndOfData{"EOF"};

// An error with the text, wrapping ErrCorruptTable.
inline Error corrupt(std::string text) { return Error::Wrap(std::move(text), {Error(ErrCorruptTable)}); }

// "msg err: cause", as the store writes wrapped errors, keeping the cause
// reachable through Is.
inline Error wrap(const Error& err, std::string_view msg) {
  return Error::Wrap(fmt::format("{} err: {}", msg, err.message()), {err});
}
template <class... Args>
Error wrapf(const Error& err, fmt::format_string<Args...> format, Args&&... args) {
  return wrap(err, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kiv::qebdb::table

#endif  // KIV_QEBDB_TABLE_ERRORS_H_
