// The interfaces through which a signer finds a key by address and signs.
#ifndef KIV_KEYCHAIN_KEYCHAIN_H_
#define KIV_KEYCHAIN_KEYCHAIN_H_

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "ids/short_id.h"
#include "math/set/set.h"

namespace kiv::keychain {

class Signer {
 public:
  virtual ~Signer() = default;
  virtual ids::ShortID Address() const = 0;
  // A 65-byte recoverable signature over SHA-256 of `msg`.
  virtual Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const = 0;
  // A 65-byte recoverable signature over the given 32-byte hash.
  virtual Result<std::vector<uint8_t>> SignHash(std::span<const uint8_t> hash) const = 0;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The keychain's own set; callers must not change it.
  virtual const math::set::Set<ids::ShortID>& Addresses() const = 0;
  // A signer for the address, or (null, false) when no key has it.
  virtual std::pair<std::shared_ptr<Signer>, bool> Get(const ids::ShortID& addr) const = 0;
};

}  // namespace kiv::keychain

#endif  // KIV_KEYCHAIN_KEYCHAIN_H_
