/*
 * Converts bytes to lower-case hex and back. Encoding appends to the caller's string, and decoding
 * works on pairs of digits, stopping at the first bad one with an error that names it.
 */
#include "formatting/hex.h"

#include "strconv/quote.h"

namespace kiv::formatting {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error InvalidByte(char c) {
  // Going through unsigned char keeps bytes from 0x80 up from turning into huge code numbers by
  // sign extension.
  const auto b = static_cast<unsigned char>(c);
  return Errorf("hex: invalid byte: U+{:04X} {}", static_cast<unsigned>(b), strconv::QuoteRune(b));
}

}  // namespace

void HexAppend(std::span<const uint8_t> b, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + b.size() * 2);
  for (uint8_t c : b) {
    // High half first: 0xAB gives 10 and then 11, written as ab.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
}

std::string HexEncode(std::span<const uint8_t> b) {
  std::string out;
  HexAppend(b, out);
  return out;
}

Result<std::vector<uint8_t>> HexDecode(std::string_view s) {
  std::vector<uint8_t> out(s.size() / 2);
  size_t i = 0;
  // Written as i + 1 < size so that empty input does not wrap; an odd last digit is left over for
  // the check below.
  for (; i + 1 < s.size(); i += 2) {
    const int hi = HexValue(s[i]);
    if (hi < 0) return Fail(InvalidByte(s[i]));
    const int lo = HexValue(s[i + 1]);
    if (lo < 0) return Fail(InvalidByte(s[i + 1]));
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The leftover digit is tested before the length is reported, so a bad character wins.
  if (s.size() % 2 == 1) {
    if (HexValue(s.back()) < 0) return Fail(InvalidByte(s.back()));
    return Fail(ErrHexLength);
  }
  return out;
}

}  // namespace kiv::formatting
