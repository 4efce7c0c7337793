// Small text helpers of the tool.
#ifndef KIV_CMD_TEXT_H_
#define KIV_CMD_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::cmd {

// Unicode white space: the ASCII blanks and controls \t \n \v \f \r, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);

// `s` without white space at either end.
std::string_view TrimSpace(std::string_view s);
// The same, in place, so that a secret is never copied.
void TrimSpaceInPlace(std::string& s);

// ASCII letters lower-cased; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);

// The number of maximal runs of non-white-space characters.
size_t countWords(std::string_view s);

}  // namespace kiv::cmd

#endif  // KIV_CMD_TEXT_H_
