// The replication's lines on the platform logger, formatted first.
#ifndef KIV_DATABASE_QEBDB_REPLICATE_LOG_H_
#define KIV_DATABASE_QEBDB_REPLICATE_LOG_H_

#include <utility>

#include <fmt/format.h>

#include "errors/error.h"
#include "log/log.h"

namespace kiv::database::qebdb {

template <class... A>
void logInfo(fmt::format_string<A...> f, A&&... a) {
  log::Info(fmt::format(f, std::forward<A>(a)...));
}

template <class... A>
void logWarn(fmt::format_string<A...> f, A&&... a) {
  log::Warn(fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_REPLICATE_LOG_H_
