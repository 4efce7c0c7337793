/*
 * Keeps a process-wide map from type name to database creator behind a reader-writer lock:
 * registration and clearing lock it exclusively, lookups share it.
 */
#include "database/manager/manager.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace kiv::database::manager {
namespace {

std::shared_mutex creatorsMu;

std::map<std::string, DatabaseCreator, std::less<>>& creators() {
  // Allocated once and never freed, so the map stays usable while other static objects are
  // destroyed at exit.
  static auto* m = new std::map<std::string, DatabaseCreator, std::less<>>();
  return *m;
}

}  // namespace

void Init() {
  std::unique_lock<std::shared_mutex> l(creatorsMu);
  creators().clear();
}

void RegisterDatabaseType(std::string_view name, DatabaseCreator creator) {
  std::unique_lock<std::shared_mutex> l(creatorsMu);
  creators()[std::string(name)] = std::move(creator);
}

DatabaseCreator LookupDatabaseType(std::string_view name) {
  std::shared_lock<std::shared_mutex> l(creatorsMu);
  auto it = creators().find(name);
  if (it == creators().end()) return nullptr;
  // Returns a copy, so the caller runs the creator after the lock is released.
  return it->second;
}

}  // namespace kiv::database::manager
