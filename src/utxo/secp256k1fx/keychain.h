// Keychain: secp256k1 private keys found by their 20-byte address, in the
// order added. Filled by NewKeychain and then only read: Get and Addresses
// may run on many threads at once, Add must not run beside them.
#ifndef KIV_UTXO_SECP256K1FX_KEYCHAIN_H_
#define KIV_UTXO_SECP256K1FX_KEYCHAIN_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/secp256k1/secp256k1.h"
#include "ethcommon/types.h"
#include "ids/short_id.h"
#include "keychain/keychain.h"
#include "math/set/set.h"

namespace kiv::utxo::secp256k1fx {

class Keychain : public keychain::Keychain {
 public:
  // Keys in list order; a key added twice is kept once.
  static Keychain NewKeychain(std::span<const crypto::secp256k1::PrivateKey> keys);

  void Add(const crypto::secp256k1::PrivateKey& key);

  std::pair<std::shared_ptr<keychain::Signer>, bool> Get(const ids::ShortID& addr) const override;
  const math::set::Set<ids::ShortID>& Addresses() const override { return Addrs; }

  // One line per key, "<prefix>Key[<position>]: <cb58 address>", positions
  // zero-padded to the width of the highest; never the private key.
  std::string PrefixedString(std::string_view prefix) const;
  std::string String() const { return PrefixedString(""); }

  math::set::Set<ids::ShortID> Addrs;
  math::set::Set<ethcommon::Address> EVMAddrs;
  std::vector<crypto::secp256k1::PrivateKey> Keys;

 private:
  std::unordered_map<ids::ShortID, size_t> utxoAddrToKeyIndex_;
  std::unordered_map<ethcommon::Address, size_t> evmAddrToKeyIndex_;
};

// The signer a keychain hands out: one key.
class kivSigner : public keychain::Signer {
 public:
  explicit kivSigner(crypto::secp256k1::PrivateKey key) : key_(std::move(key)) {}
  ids::ShortID Address() const override;
  Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const override;
  Result<std::vector<uint8_t>> SignHash(std::span<const uint8_t> hash) const override;

 private:
  crypto::secp256k1::PrivateKey key_;
};

}  // namespace kiv::utxo::secp256k1fx

#endif  // KIV_UTXO_SECP256K1FX_KEYCHAIN_H_
