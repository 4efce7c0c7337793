// The package-level logging functions, on the default logger. With the
// start-up default, Debug writes nothing and the others write one JSON line
// each to standard error.
#ifndef KIV_LOG_LOG_H_
#define KIV_LOG_LOG_H_

#include <array>
#include <span>
#include <string_view>

#include "log/arg.h"
#include "log/logger.h"

namespace kiv::log {

namespace detail {
template <class... A>
void LogTo(Event e, std::string_view msg, const A&... a) {
  // The level test came first: a disabled call examines no argument.
  if (!e) return;
  if constexpr (sizeof...(A) > 0) {
    const std::array<Arg, sizeof...(A)> args{MakeArg(a)...};
    e.Fields(std::span<const Arg>(args));
  }
  e.Msg(msg);
}
}  // namespace detail

template <class... A>
void Debug(std::string_view msg, const A&... ctx) {
  detail::LogTo(defaultLogger->DebugEvent(), msg, ctx...);
}
template <class... A>
void Info(std::string_view msg, const A&... ctx) {
  detail::LogTo(defaultLogger->InfoEvent(), msg, ctx...);
}
template <class... A>
void Warn(std::string_view msg, const A&... ctx) {
  detail::LogTo(defaultLogger->WarnEvent(), msg, ctx...);
}
template <class... A>
void Error(std::string_view msg, const A&... ctx) {
  detail::LogTo(defaultLogger->ErrorEvent(), msg, ctx...);
}

}  // namespace kiv::log

#endif  // KIV_LOG_LOG_H_
