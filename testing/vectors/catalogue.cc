/*
 * Loads the catalogue JSON from the path in KIV_CATALOGUE_VECTORS and decodes a named signature
 * entry from hex to bytes. Each call reads the file again, and a missing or malformed file makes
 * the parse throw.
 */
#include "vectors/catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formatting/hex.h"

namespace kiv::vectors {

nlohmann::json Catalogue() {
  std::ifstream f(KIV_CATALOGUE_VECTORS);
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(ss.str());
}

Signature CatalogueSignature(std::string_view name) {
  auto j = Catalogue();
  for (const auto& s : j["signatures"]) {
    if (s["name"] != name) continue;
    auto h = [&](const char* k) { return *formatting::HexDecode(s[k].get<std::string>()); };
    return {h("publicKey"), h("message"), h("context"), h("signature")};
  }
  ADD_FAILURE() << "no vector " << name;
  return {};
}

}  // namespace kiv::vectors
