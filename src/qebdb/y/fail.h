// The store's two ways of failing: fatal invariant checks, which write one
// line on the standard logger (standard error, date and time prefix) and
// exit with status 1, and wrapped errors.
#ifndef KIV_QEBDB_Y_FAIL_H_
#define KIV_QEBDB_Y_FAIL_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "errors/error.h"

namespace kiv::qebdb::y {

// Writes "YYYY/MM/DD HH:MM:SS text" to standard error and exits with status 1.
[[noreturn]] void Fatal(std::string_view text);

template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Fatal(fmt::format(format, std::forward<Args>(args)...));
}

// A new error whose text is `msg`, " err: " and the cause's text. It does
// not wrap the cause: a wrapped sentinel no longer compares equal.
Error Wrap(const Error& err, std::string_view msg);

// No error stays no error.
template <class T>
Result<T> Wrap(Result<T> r, std::string_view msg) {
  if (r) return r;
  return Fail(Wrap(r.error(), msg));
}

template <class... Args>
Error Wrapf(const Error& err, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(err, fmt::format(format, std::forward<Args>(args)...));
}

template <class T, class... Args>
Result<T> Wrapf(Result<T> r, fmt::format_string<Args...> format, Args&&... args) {
  if (r) return r;
  return Fail(Wrapf(r.error(), format, std::forward<Args>(args)...));
}

// An error is fatal: logged as Wrap(err, "") gives it.
[[noreturn]] void Check(const Error& err);
inline void Check(const Result<void>& r) {
  if (!r) Check(r.error());
}
// The value of `r`; its error is fatal.
template <class T>
T Check2(Result<T> r) {
  if (!r) Check(r.error());
  return std::move(*r);
}

[[noreturn]] void AssertFailed();

// When false: logs "Assert failed" and exits with status 1.
inline void AssertTrue(bool cond) {
  if (!cond) [[unlikely]]
    AssertFailed();
}

// When false: logs the formatted text and exits with status 1.
template <class... Args>
void AssertTruef(bool cond, fmt::format_string<Args...> format, Args&&... args) {
  if (!cond) [[unlikely]]
    Fatalf(format, std::forward<Args>(args)...);
}

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_FAIL_H_
