/*
 * Keeps one scheme per SchemeID in a map shared by the whole process. A reader-writer lock guards
 * it: RegisterScheme and Init take it exclusively, RegisteredSchemes takes it shared. Init empties
 * the map, so it has to run before the registrations that are meant to last.
 */
#include "crypto/threshold/threshold.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "errors/panic.h"

namespace kiv::crypto::threshold {

namespace {
std::shared_mutex registryLock;
std::map<SchemeID, std::shared_ptr<Scheme>> registry;
}  // namespace

std::string String(SchemeID id) {
  switch (id) {
    case SchemeID::SchemeFROST: return "FROST";
    case SchemeID::SchemeCMP: return "CMP";
    case SchemeID::SchemeBLS: return "BLS";
    case SchemeID::SchemeSaffle: return "Saffle";
    default: return "Unknown";
  }
}

void RegisterScheme(std::shared_ptr<Scheme> scheme) {
  std::unique_lock lock(registryLock);
  const SchemeID id = scheme->ID();
  if (registry.contains(id)) {
    const std::string text = "threshold: scheme " + String(id) + " already registered";
    // Released first, so that the registry is not locked while Panic runs.
    lock.unlock();
    Panic(text);
  }
  registry.emplace(id, std::move(scheme));
}

std::vector<SchemeID> RegisteredSchemes() {
  std::shared_lock lock(registryLock);
  std::vector<SchemeID> out;
  // The map iterates in key order, which makes the result ascending.
  for (const auto& [id, _] : registry) out.push_back(id);
  return out;
}

void Init() {
  std::unique_lock lock(registryLock);
  registry.clear();
}

}  // namespace kiv::crypto::threshold
