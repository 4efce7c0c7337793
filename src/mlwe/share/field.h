// Prime fields below 2^63 for Shamir sharing.
#ifndef KIV_MLWE_SHARE_FIELD_H_
#define KIV_MLWE_SHARE_FIELD_H_

#include <cstdint>
#include <memory>

#include "errors/error.h"

namespace kiv::mlwe::share {

inline constexpr Sentinel ErrModulusTooSmall{"mlwe/share: modulus must be > 2"};
inline constexpr Sentinel ErrModulusTooLarge{"mlwe/share: modulus must be < 2^63"};
inline constexpr Sentinel ErrModulusNotPrime{"mlwe/share: modulus is not prime"};

// Arithmetic on residues already reduced below the modulus.
class Field {
 public:
  virtual ~Field() = default;
  virtual uint64_t Modulus() const = 0;
  virtual uint64_t Add(uint64_t a, uint64_t b) const = 0;
  virtual uint64_t Sub(uint64_t a, uint64_t b) const = 0;
  virtual uint64_t Mul(uint64_t a, uint64_t b) const = 0;
};

class primeField final : public Field {
 public:
  explicit primeField(uint64_t p) : p_(p) {}
  uint64_t Modulus() const override { return p_; }
  uint64_t Add(uint64_t a, uint64_t b) const override;
  uint64_t Sub(uint64_t a, uint64_t b) const override;
  uint64_t Mul(uint64_t a, uint64_t b) const override;

 private:
  uint64_t p_;
};

inline constexpr uint64_t millerRabinWitnesses[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};

// 2 < p < 2^63 and prime.
Result<std::shared_ptr<primeField>> NewPrimeField(uint64_t p);

// Miller-Rabin with the witnesses above: exact for every n below 2^63 (and,
// with these bases, for every n below 3.3 * 10^24).
bool isPrime(uint64_t n);

// b^e mod m with 128-bit products; 0 when m is 0.
uint64_t modPow(uint64_t b, uint64_t e, uint64_t m);

}  // namespace kiv::mlwe::share

#endif  // KIV_MLWE_SHARE_FIELD_H_
