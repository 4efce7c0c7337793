/*
 * Keeps private keys in a list and finds them by address through maps that hold positions in that
 * list. Add fills list, maps and address sets together, and Get turns a position into a signer.
 * The positions stay right only while Keys is neither reordered nor shortened.
 */
#include "utxo/secp256k1fx/keychain.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "crypto/hash/hashing.h"
#include "formatting/int_format.h"

namespace kiv::utxo::secp256k1fx {

namespace {

// Derives the address from the public key; if the hash cannot be converted, the result is the
// default ShortID.
ids::ShortID addressOf(const crypto::secp256k1::PrivateKey& key) {
  auto pub = key.PublicKey();
  auto h = crypto::hash::PubkeyBytesToAddress(pub.Bytes());
  auto id = ids::ToShortID(h);
  return id ? *id : ids::ShortID();
}

}  // namespace

Keychain Keychain::NewKeychain(std::span<const crypto::secp256k1::PrivateKey> keys) {
  Keychain kc;
  kc.Addrs = math::set::Set<ids::ShortID>::NewSet();
  kc.EVMAddrs = math::set::Set<ethcommon::Address>::NewSet();
  for (const auto& k : keys) kc.Add(k);
  return kc;
}

void Keychain::Add(const crypto::secp256k1::PrivateKey& key) {
  ids::ShortID addr = addressOf(key);
  // Returns before anything is changed, so a repeated key keeps its first position.
  if (utxoAddrToKeyIndex_.contains(addr)) return;
  // Taken before push_back, so it is the index the new key will get.
  size_t pos = Keys.size();
  utxoAddrToKeyIndex_[addr] = pos;
  ethcommon::Address evm = crypto::secp256k1::PubkeyToAddress(key.PublicKey().ToECDSA());
  evmAddrToKeyIndex_[evm] = pos;
  Keys.push_back(key);
  Addrs.Add(addr);
  EVMAddrs.Add(evm);
}

std::pair<std::shared_ptr<keychain::Signer>, bool> Keychain::Get(const ids::ShortID& addr) const {
  auto it = utxoAddrToKeyIndex_.find(addr);
  if (it == utxoAddrToKeyIndex_.end()) return {nullptr, false};
  // The signer owns a copy of the key and stays usable after the keychain is gone.
  return {std::make_shared<kivSigner>(Keys[it->second]), true};
}

std::string Keychain::PrefixedString(std::string_view prefix) const {
  if (Keys.empty()) return "";
  // The width comes from the highest position, not the count: 10 keys end at 9 and print Key[0],
  // 11 end at 10 and print Key[00].
  std::string format = formatting::IntFormat(static_cast<int64_t>(Keys.size()) - 1);
  std::string out;
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (i) out += '\n';
    out += fmt::format("{}Key[{}]: {}", prefix, fmt::sprintf(format, static_cast<int64_t>(i)),
                       addressOf(Keys[i]).String());
  }
  return out;
}

ids::ShortID kivSigner::Address() const { return addressOf(key_); }

Result<std::vector<uint8_t>> kivSigner::Sign(std::span<const uint8_t> msg) const { return key_.Sign(msg); }

Result<std::vector<uint8_t>> kivSigner::SignHash(std::span<const uint8_t> hash) const { return key_.SignHash(hash); }

}  // namespace kiv::utxo::secp256k1fx
