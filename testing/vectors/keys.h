// The key vectors (testing/vectors/keys/keys_vectors.json): published and
// independently made vectors for seeds, derivation and signatures.
#ifndef KIV_TESTING_VECTORS_KEYS_H_
#define KIV_TESTING_VECTORS_KEYS_H_

#include <nlohmann/json.hpp>

namespace kiv::vectors {

// The whole document, read once.
const nlohmann::json& Keys();

}  // namespace kiv::vectors

#endif  // KIV_TESTING_VECTORS_KEYS_H_
