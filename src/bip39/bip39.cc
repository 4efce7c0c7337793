/*
 * Turns mnemonic text into entropy or a seed. EntropyFromMnemonic splits the text, looks each word
 * up in wordMap, packs the 11-bit indexes into bytes and compares the trailing checksum bits with
 * a SHA-256 of the entropy; IsMnemonicValid does the same and wipes the result. NewSeed stands
 * apart, stretching the raw text without consulting a list. The list and its map are shared
 * globals replaced together by SetWordList, so Init or SetWordList must run before a word can be
 * found.
 */
#include "bip39/bip39.h"

#include <string>
#include <unordered_map>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::bip39 {
namespace {

// The is_transparent tag, together with std::equal_to<>, lets find take a string_view without
// building a std::string for each word.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::vector<std::string> wordList;
std::unordered_map<std::string, int, StringHash, std::equal_to<>> wordMap;

// White space as Unicode defines it (the White_Space property).
bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Words separated by runs of white space; empty words never appear.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool inWord = false;
  while (i < s.size()) {
    auto r = strconv::DecodeRune(s.substr(i));
    // An invalid byte decodes as U+FFFD, which is not a space.
    bool space = IsUnicodeSpace(r.rune) && !(r.rune == strconv::kRuneError && r.size == 1);
    if (space) {
      if (inWord) out.push_back(s.substr(start, i - start));
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      start = i;
    }
    // Advancing at least one byte keeps the loop moving even for a decoded size of 0.
    i += r.size == 0 ? 1 : r.size;
  }
  if (inWord) out.push_back(s.substr(start));
  return out;
}

}  // namespace

Seed::~Seed() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Result<std::vector<uint8_t>> EntropyFromMnemonic(std::string_view mnemonic) {
  auto words = Fields(mnemonic);
  const size_t n = words.size();
  // Three words carry 33 bits, 32 of entropy and one of checksum. Twelve words give 128 + 4 bits
  // and 24 give 256 + 8, which exactly fills the 33-byte buffer, so this check also bounds the
  // writes below.
  if (n != 12 && n != 15 && n != 18 && n != 21 && n != 24) return Fail(ErrInvalidMnemonic);

  // The words' 11-bit indexes, most significant bit first: entropy bits, then
  // n / 3 checksum bits.
  std::array<uint8_t, 33> bits{};
  size_t pos = 0;
  for (std::string_view w : words) {
    auto it = wordMap.find(w);
    if (it == wordMap.end()) {
      OPENSSL_cleanse(bits.data(), bits.size());
      return Fail(Errorf("word `{}` not found in reverse map", w));
    }
    // For example, index 3 as the first word sets bits 9 and 10, which makes bits[1] 0x60.
    for (int b = 10; b >= 0; --b, ++pos)
      if ((it->second >> b) & 1) bits[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
  }
  const size_t entLen = n / 3 * 4;
  const size_t csBits = n / 3;
  uint8_t checksum = 0;
  for (size_t i = 0; i < csBits; ++i) {
    // With 12 words the checksum is bits 128 to 131, the top half of bits[16].
    size_t p = entLen * 8 + i;
    checksum = static_cast<uint8_t>(checksum << 1 | ((bits[p / 8] >> (7 - p % 8)) & 1));
  }
  std::vector<uint8_t> entropy(bits.begin(), bits.begin() + static_cast<ptrdiff_t>(entLen));
  OPENSSL_cleanse(bits.data(), bits.size());

  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), digest);
  // Keeps the digest's leading csBits bits: for 12 words a first byte of 0x37 gives 3, and for 24
  // words the shift is 0 and the whole byte counts.
  uint8_t want = static_cast<uint8_t>(digest[0] >> (8 - csBits));
  OPENSSL_cleanse(digest, sizeof(digest));
  if (want != checksum) {
    OPENSSL_cleanse(entropy.data(), entropy.size());
    return Fail(ErrChecksumIncorrect);
  }
  return entropy;
}

bool IsMnemonicValid(std::string_view mnemonic) {
  auto e = EntropyFromMnemonic(mnemonic);
  if (!e) return false;
  OPENSSL_cleanse(e->data(), e->size());
  return true;
}

Seed NewSeed(std::string_view mnemonic, std::string_view passphrase) {
  std::string salt = "mnemonic";
  salt.append(passphrase);
  Seed seed;
  if (PKCS5_PBKDF2_HMAC(mnemonic.data(), static_cast<int>(mnemonic.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), 2048, EVP_sha512(), 64, seed.data()) != 1)
    kiv::Panic("bip39: PBKDF2 failed");
  // The salt contains the passphrase, so it is wiped too.
  OPENSSL_cleanse(salt.data(), salt.size());
  return seed;
}

void SetWordList(const wordlists::WordList& list) {
  wordList = list;
  wordMap.clear();
  // A word's position is its 11-bit value. The map was cleared first so that words of the previous
  // list are no longer accepted.
  for (size_t i = 0; i < wordList.size(); ++i) wordMap[wordList[i]] = static_cast<int>(i);
}

// The word lists must be filled before English is copied. The guard also means that a later call
// does not undo a list chosen through SetWordList.
void Init() {
  static bool done = false;
  if (done) return;
  done = true;
  wordlists::Init();
  SetWordList(wordlists::English);
}

}  // namespace kiv::bip39
