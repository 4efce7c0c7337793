// Legacy Keccak-256 (padding byte 0x01, not SHA3-256's 0x06), as the
// Ethereum-compatible world uses it, with a pool of reusable states.
#ifndef KIV_CRYPTO_KECCAK_KECCAK_H_
#define KIV_CRYPTO_KECCAK_KECCAK_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "crypto/keccak/sponge.h"

namespace kiv::crypto::keccak {

inline constexpr size_t Keccak256Rate = 136;
inline constexpr uint8_t KeccakDomain = 0x01;
inline constexpr size_t DigestLength = 32;

using Hash = std::array<uint8_t, DigestLength>;

// A Keccak-256 state whose output can be read after absorbing.
class KeccakState {
 public:
  KeccakState() : sponge_(Keccak256Rate, KeccakDomain) {}

  size_t BlockSize() const { return Keccak256Rate; }
  // Squeezes output; after the first Read no more input may be written.
  void Read(std::span<uint8_t> out) { sponge_.Read(out); }
  void Reset() { sponge_.Reset(); }
  size_t Size() const { return DigestLength; }
  // Appends the digest of what was written so far; the state is unchanged.
  std::vector<uint8_t> Sum(std::span<const uint8_t> prefix = {}) const;
  void Write(std::span<const uint8_t> data) { sponge_.Write(data); }

 private:
  Sponge sponge_;
};

std::unique_ptr<KeccakState> NewKeccakState();

// A reset state from the process-wide pool, and its return. Callers that hash
// many small inputs take one rather than making a state per call.
std::unique_ptr<KeccakState> TakePooledState();
void ReturnPooledState(std::unique_ptr<KeccakState> s);

// Keccak-256 of the byte strings taken one after another.
Hash Keccak256(std::initializer_list<std::span<const uint8_t>> data);
Hash Keccak256(std::span<const uint8_t> data);
// The same through a pooled state, which is reused rather than made per call.
Hash Keccak256Hash(std::initializer_list<std::span<const uint8_t>> data);
Hash Keccak256Hash(std::span<const uint8_t> data);

}  // namespace kiv::crypto::keccak

#endif  // KIV_CRYPTO_KECCAK_KECCAK_H_
