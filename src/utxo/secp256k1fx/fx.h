// The secp256k1 feature extension's start-up object: it keeps its host and
// a public-key recovery cache.
#ifndef KIV_UTXO_SECP256K1FX_FX_H_
#define KIV_UTXO_SECP256K1FX_FX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/lru/lru.h"
#include "errors/error.h"
#include "log/logger.h"
#include "timer/mockable/clock.h"

namespace kiv::utxo::secp256k1fx {

inline constexpr Sentinel ErrWrongVMType{"wrong vm type"};
inline constexpr int64_t defaultCacheSize = 256;

// Anything that may host a feature extension.
class Host {
 public:
  virtual ~Host() = default;
};

// A host that offers a clock and a logger, as every extension needs.
class VM : public Host {
 public:
  virtual timer::mockable::Clock& Clock() = 0;
  virtual log::LoggerPtr Logger() = 0;
};

class Fx {
 public:
  // Keeps the host (which must be a VM, else ErrWrongVMType), logs at debug
  // and creates the recovery cache.
  Result<void> Initialize(Host* host);
  // As Initialize without the cache or the log line; the token-family
  // extensions start this way.
  Result<void> InitializeHost(Host* host);

  VM* vm() const { return vm_; }
  bool bootstrapped() const { return bootstrapped_; }
  // Compressed public keys by the text of what they were recovered from.
  cache::lru::Cache<std::string, std::vector<uint8_t>>* recoveryCache() const { return recoveryCache_.get(); }

 private:
  VM* vm_ = nullptr;
  bool bootstrapped_ = false;
  std::unique_ptr<cache::lru::Cache<std::string, std::vector<uint8_t>>> recoveryCache_;
};

}  // namespace kiv::utxo::secp256k1fx

#endif  // KIV_UTXO_SECP256K1FX_FX_H_
