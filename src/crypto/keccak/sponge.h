// A Keccak-f[1600] sponge with a configurable rate and padding (domain) byte.
// Legacy Keccak-256 uses rate 136 and domain 0x01; SHA-3 uses 0x06, SHAKE
// 0x1f and cSHAKE 0x04, so the same sponge serves the SP 800-185 functions.
#ifndef KIV_CRYPTO_KECCAK_SPONGE_H_
#define KIV_CRYPTO_KECCAK_SPONGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv::crypto::keccak {

inline constexpr size_t StateBytes = 200;

// Applies the 24-round permutation to the 25 lanes.
void KeccakF1600(std::array<uint64_t, 25>& lanes);

class Sponge {
 public:
  // `rate` is in bytes, a multiple of 8 between 8 and 192; the capacity is
  // 200 - rate. Other rates are a programming error and stop the process.
  Sponge(size_t rate, uint8_t domain);
  // Builds the sponge from the capacity instead: rate = 200 - capacity.
  static Sponge WithCapacity(size_t capacity, uint8_t domain) {
    return Sponge(StateBytes - capacity, domain);
  }
  ~Sponge();
  Sponge(const Sponge&) = default;
  Sponge& operator=(const Sponge&) = default;

  // Absorbs more input. Writing after output has been read stops the process:
  // the sponge would silently mix phases.
  void Write(std::span<const uint8_t> data);
  // Squeezes output; may be called repeatedly for an extendable output.
  void Read(std::span<uint8_t> out);
  void Reset();

  size_t rate() const { return rate_; }
  size_t capacity() const { return StateBytes - rate_; }
  uint8_t domain() const { return domain_; }

 private:
  void Pad();

  std::array<uint64_t, 25> lanes_{};
  size_t rate_;
  size_t pos_ = 0;  // byte offset into the current block
  uint8_t domain_;
  bool squeezing_ = false;
};

}  // namespace kiv::crypto::keccak

#endif  // KIV_CRYPTO_KECCAK_SPONGE_H_
