// The bridge from the store's logger to the platform logger: every line
// becomes "[namespace] message" at the matching level.
#ifndef KIV_DATABASE_QEBDB_VEDADA_LOGGER_H_
#define KIV_DATABASE_QEBDB_VEDADA_LOGGER_H_

#include <string>
#include <string_view>

#include "qebdb/logger.h"

namespace kiv::database::qebdb {

class vedadaLogger final : public ::kiv::qebdb::Logger {
 public:
  explicit vedadaLogger(std::string ns) : namespace_(std::move(ns)) {}

  void Debugf(std::string_view format, fmt::format_args args) override;
  void Errorf(std::string_view format, fmt::format_args args) override;
  void Infof(std::string_view format, fmt::format_args args) override;
  void Warningf(std::string_view format, fmt::format_args args) override;

 private:
  std::string line(std::string_view format, fmt::format_args args) const;

  std::string namespace_;
};

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_VEDADA_LOGGER_H_
