// The process-wide registry of threshold-signature schemes.
#ifndef KIV_CRYPTO_THRESHOLD_THRESHOLD_H_
#define KIV_CRYPTO_THRESHOLD_THRESHOLD_H_

#include <memory>
#include <vector>

#include "crypto/threshold/scheme.h"

namespace kiv::crypto::threshold {

// Adds a scheme; a second registration of the same ID stops the process.
void RegisterScheme(std::shared_ptr<Scheme> scheme);

// The registered IDs, ascending.
std::vector<SchemeID> RegisteredSchemes();

// Creates the empty registry.
void Init();

}  // namespace kiv::crypto::threshold

#endif  // KIV_CRYPTO_THRESHOLD_THRESHOLD_H_
