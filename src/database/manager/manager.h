// The database type registry: creators of databases by type name, filled
// at start-up.
#ifndef KIV_DATABASE_MANAGER_MANAGER_H_
#define KIV_DATABASE_MANAGER_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "errors/error.h"
#include "metric/metric.h"

namespace kiv::database::manager {

struct Config {
  std::string Type;
  std::string Path;
  std::string Namespace;
  int CacheSize = 0;
  int HandleCap = 0;
  bool EnableMetrics = false;
  bool EnableVersioning = false;
  std::vector<uint8_t> Prefix;
  bool ReadOnly = false;
};

using DatabaseCreator = std::function<Result<std::shared_ptr<Database>>(
    std::string_view path, const Config& config, metric::Registerer* metrics)>;

// Stores `creator` under `name`; a second registration under the same
// name replaces the first.
void RegisterDatabaseType(std::string_view name, DatabaseCreator creator);

// The creator registered under `name`; empty when there is none.
DatabaseCreator LookupDatabaseType(std::string_view name);

// Makes the registry empty. The store adapter's Init registers
// "vedadadb" after this.
void Init();

}  // namespace kiv::database::manager

#endif  // KIV_DATABASE_MANAGER_MANAGER_H_
