/*
 * Parses the key vectors on first use; later calls share that object.
 */
#include "vectors/keys.h"

#include <fstream>

namespace kiv::vectors {

const nlohmann::json& Keys() {
  static const nlohmann::json v = [] {
    std::ifstream in(KIV_KEYS_VECTORS);
    return nlohmann::json::parse(in);
  }();
  return v;
}

}  // namespace kiv::vectors
