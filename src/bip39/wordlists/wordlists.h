// The nine BIP-39 word lists, built in and checked by size and CRC-32 at
// start-up; a damaged list stops the process.
#ifndef KIV_BIP39_WORDLISTS_WORDLISTS_H_
#define KIV_BIP39_WORDLISTS_WORDLISTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kiv::bip39::wordlists {

using WordList = std::vector<std::string>;

// Filled by Init, 2048 words each in stored order.
extern WordList ChineseSimplified;
extern WordList ChineseTraditional;
extern WordList Czech;
extern WordList English;
extern WordList French;
extern WordList Italian;
extern WordList Japanese;
extern WordList Korean;
extern WordList Spanish;

// The stored text of a list (NFKD, one word per line, each line ended by a
// line feed), by its start-up name, e.g. "english"; empty when unknown.
std::string_view StoredText(std::string_view name);

// Lower-case hex of the CRC-32 (IEEE) without leading zeros.
std::string ChecksumText(std::string_view text);

// Checks a stored text against its expected checksum; stops the process with
// the language's message when they differ.
void CheckList(std::string_view name, std::string_view text, std::string_view want);

void Init();

}  // namespace kiv::bip39::wordlists

#endif  // KIV_BIP39_WORDLISTS_WORDLISTS_H_
