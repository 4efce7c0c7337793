// The funding key: derived from the operator's mnemonic along
// m/44'/9000'/0'/0/<index>, and its control-key text.
#ifndef KIV_CMD_KEY_H_
#define KIV_CMD_KEY_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secp256k1/secp256k1.h"
#include "errors/error.h"

namespace kiv::cmd {

struct stakingPath {
  uint32_t purpose;
  uint32_t coinType;
  uint32_t account;
  uint32_t change;
  uint32_t index;
};

inline constexpr stakingPath defaultStakingPath{44, 9000, 0, 0, 5};

// Whether a (trimmed) text is a valid BIP-39 mnemonic.
bool ValidMnemonic(std::string_view mnemonic);

// The leaf key; the seed and the intermediate keys are wiped before the
// call returns. The first three levels are hardened, the last two are used
// as they are.
Result<crypto::secp256k1::PrivateKey> deriveStakingKey(std::string_view mnemonic, stakingPath path);

// "P-" and the bech32 text of `addr` under `hrp`; empty when that fails.
std::string formatPAddr(std::string_view hrp, std::span<const uint8_t> addr);

}  // namespace kiv::cmd

#endif  // KIV_CMD_KEY_H_
