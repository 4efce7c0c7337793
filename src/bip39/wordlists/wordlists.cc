/*
 * Splits nine embedded texts into word lists and verifies them. The kStored table ties each name
 * to its text, destination list and expected checksum; Init walks it once to fill the lists and
 * again to check the texts, and a mismatch panics. StoredText searches the same table by name. The
 * lists are empty until Init has run.
 */
#include "bip39/wordlists/wordlists.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "errors/panic.h"

namespace kiv::bip39::wordlists {
namespace {

#include "bip39/wordlists/chineseSimplified.inc"
#include "bip39/wordlists/chineseTraditional.inc"
#include "bip39/wordlists/czech.inc"
#include "bip39/wordlists/english.inc"
#include "bip39/wordlists/french.inc"
#include "bip39/wordlists/italian.inc"
#include "bip39/wordlists/japanese.inc"
#include "bip39/wordlists/korean.inc"
#include "bip39/wordlists/spanish.inc"

// The length comes from the array type, so the data needs no terminator.
template <size_t N>
constexpr std::string_view Text(const unsigned char (&a)[N]) {
  return {reinterpret_cast<const char*>(a), N};
}

struct Stored {
  std::string_view name;
  std::string_view text;
  WordList* list;
  std::string_view crc;
};

// Only the lists' addresses are stored, so it does not matter that they are defined further down.
// Checksums are written as ChecksumText prints them, which is why the Japanese one has seven
// digits.
const Stored kStored[] = {
    {"chineseSimplified", Text(k_chineseSimplified), &ChineseSimplified, "e3721bbf"},
    {"chineseTraditional", Text(k_chineseTraditional), &ChineseTraditional, "3c20b443"},
    {"czech", Text(k_czech), &Czech, "d1b5fda0"},
    {"english", Text(k_english), &English, "c1dbd296"},
    {"french", Text(k_french), &French, "3e56b216"},
    {"italian", Text(k_italian), &Italian, "2fc7d07e"},
    {"japanese", Text(k_japanese), &Japanese, "acc1419"},
    {"korean", Text(k_korean), &Korean, "4ef461eb"},
    {"spanish", Text(k_spanish), &Spanish, "266e4f3d"},
};

// Holds the effect of eight shift steps for each byte value, worked out at compile time. Entry 128
// shifts down to 1 in seven steps, and the eighth turns it into 0xedb88320.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trimming first keeps the final line feed from adding an empty word: "a\nb\n" gives "a" and "b".
// An empty text would still give one empty word.
WordList Split(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  WordList out;
  out.reserve(2048);
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    // On the last line nl is npos, which substr takes as "to the end".
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

WordList ChineseSimplified, ChineseTraditional, Czech, English, French, Italian, Japanese, Korean,
    Spanish;

std::string_view StoredText(std::string_view name) {
  for (const auto& s : kStored)
    if (s.name == name) return s.text;
  return {};
}

// An empty text leaves the start value untouched, so the final XOR gives 0 and the result is "0".
std::string ChecksumText(std::string_view text) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : text) c = kCrcTable[(c ^ b) & 0xff] ^ (c >> 8);
  return fmt::format("{:x}", c ^ 0xffffffffu);
}

void CheckList(std::string_view name, std::string_view text, std::string_view want) {
  std::string got = ChecksumText(text);
  if (got == want) return;
  // The Japanese message also carries the computed checksum; the other languages report only their
  // name.
  if (name == "japanese") kiv::Panic(fmt::format("japanese checksum invalid: {}", got));
  kiv::Panic(fmt::format("{} checksum invalid", name));
}

// Later calls return at once and leave the lists as they are.
void Init() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& s : kStored) *s.list = Split(s.text);
  for (const auto& s : kStored) CheckList(s.name, s.text, s.crc);
}

}  // namespace kiv::bip39::wordlists
