// The catalogue vectors (testing/vectors/catalogues/vectors.json), made by
// make_vectors.mjs with independent libraries.
#ifndef KIV_TESTING_VECTORS_CATALOGUE_H_
#define KIV_TESTING_VECTORS_CATALOGUE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::vectors {

// The whole document.
nlohmann::json Catalogue();

struct Signature {
  std::vector<uint8_t> pk, msg, ctx, sig;
};

// The entry of "signatures" with this name; a test failure and empty fields
// when there is none.
Signature CatalogueSignature(std::string_view name);

}  // namespace kiv::vectors

#endif  // KIV_TESTING_VECTORS_CATALOGUE_H_
