// BIP-32 hierarchical derivation: a master key from a seed, then child keys
// one index at a time. Secret material is wiped when a Key is released.
#ifndef KIV_BIP32_BIP32_H_
#define KIV_BIP32_BIP32_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::bip32 {

inline constexpr uint32_t FirstHardenedChild = 0x80000000u;
inline constexpr size_t PublicKeyCompressedLength = 33;

inline constexpr Sentinel ErrHardnedChildPublicKey{"Can't create hardened child for public key"};
inline constexpr Sentinel ErrInvalidPrivateKey{"Invalid private key"};
inline constexpr Sentinel ErrInvalidPublicKey{"Invalid public key"};

// Filled by Init from "0488ADE4" and "0488B21E".
extern std::array<uint8_t, 4> PrivateWalletVersion;
extern std::array<uint8_t, 4> PublicWalletVersion;

// An extended key. It declares no constructor so that its key field may
// carry the type's own name; copies are plain and each copy wipes itself.
struct Key {
  ~Key();

  // A child at `index` (hardened from FirstHardenedChild on); the parent is
  // unchanged.
  Result<struct Key> NewChildKey(uint32_t index) const;

  // 32-byte private key, or a 33-byte compressed public key.
  std::vector<uint8_t> Key;
  std::array<uint8_t, 4> Version{};
  std::array<uint8_t, 4> ChildNumber{};
  std::array<uint8_t, 4> FingerPrint{};
  std::array<uint8_t, 32> ChainCode{};
  uint8_t Depth = 0;
  bool IsPrivate = false;
};

// HMAC-SHA512 keyed "Bitcoin seed" over a seed of any length.
Result<Key> NewMasterKey(std::span<const uint8_t> seed);

void Init();

}  // namespace kiv::bip32

#endif  // KIV_BIP32_BIP32_H_
