// Quoted literals in the style of the "%q" verb: double-quoted texts and
// single-quoted characters with backslash escapes.
#ifndef KIV_STRCONV_QUOTE_H_
#define KIV_STRCONV_QUOTE_H_

#include <string>
#include <string_view>

namespace kiv::strconv {

// A double-quoted literal of `s`. Printable characters stay as they are;
// \a \b \f \n \r \t \v \\ \" use short escapes; other control characters and
// bytes of invalid UTF-8 become \xNN; other non-printable characters \uNNNN or
// \UNNNNNNNN.
std::string Quote(std::string_view s);

// A single-quoted literal of one character (a Unicode code point), escaping
// \' instead of \". An invalid code point prints as U+FFFD.
std::string QuoteRune(char32_t r);

// Whether a code point is printed as it is: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Controls, format characters,
// other spaces, surrogates, private-use code points and non-characters are
// not; unassigned code points are treated as printable.
bool IsPrint(char32_t r);

// Decodes one UTF-8 sequence at the front of `s`. Returns the code point and
// the bytes used; an invalid or truncated sequence gives U+FFFD with size 1,
// an empty input U+FFFD with size 0.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of a code point below 0x110000; the caller has
// already replaced surrogates it does not want written.
void AppendRune(std::string& out, char32_t r);

inline constexpr char32_t kRuneError = 0xFFFD;

}  // namespace kiv::strconv

#endif  // KIV_STRCONV_QUOTE_H_
