#include "cmd/text.h"

#include "strconv/quote.h"

namespace kiv::cmd {
namespace {

// The white-space rune at the front of `s`, or 0 bytes when there is none.
size_t SpaceAtFront(std::string_view s) {
  strconv::DecodedRune r = strconv::DecodeRune(s);
  if (r.size == 0 || (r.rune == strconv::kRuneError && r.size == 1)) return 0;
  return IsSpace(r.rune) ? r.size : 0;
}

// The white-space rune ending `s`, or 0 bytes when there is none.
size_t SpaceAtBack(std::string_view s) {
  // A rune is at most 4 bytes; find the one that ends exactly at the end.
  for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    strconv::DecodedRune r = strconv::DecodeRune(s.substr(s.size() - n));
    if (r.size == n && !(r.rune == strconv::kRuneError && r.size == 1)) {
      return IsSpace(r.rune) ? n : 0;
    }
  }
  return 0;
}

}  // namespace

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = SpaceAtBack(s)) s.remove_suffix(n);
  return s;
}

void TrimSpaceInPlace(std::string& s) {
  std::string_view t = TrimSpace(s);
  size_t front = static_cast<size_t>(t.data() - s.data());
  size_t len = t.size();
  s.erase(front + len);
  s.erase(0, front);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t countWords(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  while (!s.empty()) {
    strconv::DecodedRune r = strconv::DecodeRune(s);
    bool space = !(r.rune == strconv::kRuneError && r.size == 1) && IsSpace(r.rune);
    if (!space && !in_word) ++words;
    in_word = !space;
    s.remove_prefix(r.size);
  }
  return words;
}

}  // namespace kiv::cmd
