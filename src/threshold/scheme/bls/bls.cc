#include "threshold/scheme/bls/bls.h"

#include <memory>

namespace kiv::threshold::scheme::bls {

void Init() { crypto::threshold::RegisterScheme(std::make_shared<Scheme>()); }

}  // namespace kiv::threshold::scheme::bls
