#include "cmd/key.h"

#include "address/address.h"
#include "bip32/bip32.h"
#include "bip39/bip39.h"
#include "cmd/text.h"

namespace kiv::cmd {

bool ValidMnemonic(std::string_view mnemonic) { return bip39::IsMnemonicValid(mnemonic); }

Result<crypto::secp256k1::PrivateKey> deriveStakingKey(std::string_view mnemonic, stakingPath path) {
  std::string_view m = TrimSpace(mnemonic);
  if (!bip39::IsMnemonicValid(m)) return Fail(Error::New("invalid BIP-39 mnemonic"));
  constexpr uint32_t H = bip32::FirstHardenedChild;
  // Unsigned additions wrap modulo 2^32, as the path's levels may.
  const uint32_t levels[] = {path.purpose + H, path.coinType + H, path.account + H, path.change,
                             path.index};
  // Seed and keys wipe themselves when they go out of scope, on every path.
  const bip39::Seed seed = bip39::NewSeed(m, "");
  auto master = bip32::NewMasterKey(seed.span());
  if (!master) return Fail(master.error());
  bip32::Key key = *master;
  for (uint32_t child : levels) {
    auto next = key.NewChildKey(child);
    if (!next) return Fail(next.error());
    key = *next;
  }
  return crypto::secp256k1::ToPrivateKey(key.Key);
}

std::string formatPAddr(std::string_view hrp, std::span<const uint8_t> addr) {
  auto text = address::FormatBech32(hrp, addr);
  if (!text) return "";
  return "P-" + *text;
}

}  // namespace kiv::cmd
