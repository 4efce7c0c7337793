// Wrapping with context as the store writes it, "msg err: cause", keeping
// the cause reachable through Is (y::Wrap keeps only its text), so that
// callers can still tell ErrTruncateNeeded or a corrupt log from other
// failures.
#ifndef KIV_QEBDB_WRAP_H_
#define KIV_QEBDB_WRAP_H_

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "errors/error.h"

namespace kiv::qebdb {

inline Error wrap(const Error& err, std::string_view msg) {
  return Error::Wrap(fmt::format("{} err: {}", msg, err.message()), {err});
}

template <class... Args>
Error wrapf(const Error& err, fmt::format_string<Args...> format, Args&&... args) {
  return wrap(err, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_WRAP_H_
