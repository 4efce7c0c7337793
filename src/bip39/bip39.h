// BIP-39 mnemonics: validation against the active (English) list, entropy
// recovery and the PBKDF2 seed. Texts are used exactly as given: no Unicode
// normalisation, trimming or re-spacing.
#ifndef KIV_BIP39_BIP39_H_
#define KIV_BIP39_BIP39_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bip39/wordlists/wordlists.h"
#include "errors/error.h"

namespace kiv::bip39 {

inline constexpr Sentinel ErrInvalidMnemonic{"Invalid mnenomic"};
inline constexpr Sentinel ErrChecksumIncorrect{"Checksum incorrect"};

// A 64-byte seed, wiped when released.
class Seed {
 public:
  Seed() = default;
  ~Seed();
  Seed(const Seed&) = default;
  Seed& operator=(const Seed&) = default;

  std::span<const uint8_t, 64> span() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  static constexpr size_t size() { return 64; }

 private:
  std::array<uint8_t, 64> bytes_{};
};

// The entropy (16 to 32 bytes) of a 12, 15, 18, 21 or 24-word mnemonic.
// The caller owns the returned bytes and should wipe them.
Result<std::vector<uint8_t>> EntropyFromMnemonic(std::string_view mnemonic);
bool IsMnemonicValid(std::string_view mnemonic);
// PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase. Never
// fails and does not check the mnemonic.
Seed NewSeed(std::string_view mnemonic, std::string_view passphrase);

// Makes `list` the active list; start-up sets English.
void SetWordList(const wordlists::WordList& list);

void Init();

}  // namespace kiv::bip39

#endif  // KIV_BIP39_BIP39_H_
