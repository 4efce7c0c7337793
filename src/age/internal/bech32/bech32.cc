/*
 * Converts between bytes and Bech32 text, taking the character set and checksum from the address
 * codec. Encode regroups bytes into 5-bit values, has the lower-case text built, then restores
 * upper case if the HRP had it. Decode checks case, separator, HRP, data characters, checksum and
 * padding in that order, so the first failure decides the error text. Characters are read as UTF-8
 * code points, while positions in errors are byte offsets.
 */
#include "age/internal/bech32/bech32.h"

#include "address/bech32.h"
#include "strconv/quote.h"

namespace kiv::age::internal::bech32 {

namespace {

namespace core = address::bech32;

// The code point at s[i] and its length; an invalid sequence reads as
// U+FFFD of one byte.
std::pair<uint32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n = 0;
  uint32_t cp = 0;
  // The smallest code point that needs this many bytes. It exposes overlong forms: C1 81 decodes
  // to 65, below 0x80, and so reads as U+FFFD.
  uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + n > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

// Looks at ASCII letters alone, so a text of digits and signs has neither case and passes the
// mixed-case tests.
bool HasLower(std::string_view s) {
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> convertBits(std::span<const uint8_t> data, unsigned frombits,
                                         unsigned tobits, bool pad) {
  std::vector<uint8_t> ret;
  ret.reserve(data.size() * frombits / tobits + 1);
  uint32_t acc = 0;
  unsigned bits = 0;
  const uint32_t maxv = (1u << tobits) - 1;
  for (size_t idx = 0; idx < data.size(); ++idx) {
    const uint8_t value = data[idx];
    if (value >> frombits) {
      return Fail(Errorf("invalid data range: data[{}]={} (frombits={})", idx, value, frombits));
    }
    // Old high bits are never cleared; they shift out of the unsigned word or are masked off.
    // Fewer than tobits bits are pending before each shift, so 8-to-5 and 5-to-8 conversion need
    // at most 12 live bits.
    acc = (acc << frombits) | value;
    bits += frombits;
    while (bits >= tobits) {
      bits -= tobits;
      ret.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    // Fills the last group with zero bits on the right. From 8 to 5 bits, the byte 0xFF gives 31,
    // then the remaining 111 becomes 11100, or 28.
    if (bits > 0) ret.push_back(static_cast<uint8_t>((acc << (tobits - bits)) & maxv));
  } else if (bits >= frombits) {
    // A whole input value was left over that added nothing to the output: three 5-bit values make
    // one byte and leave 7 bits.
    return Fail(Error::New("illegal zero padding"));
  } else if ((acc << (tobits - bits)) & maxv) {
    return Fail(Error::New("non-zero padding"));
  }
  return ret;
}

Result<std::string> Encode(std::string_view hrp, std::span<const uint8_t> data) {
  // Cannot fail for 8-bit input, since no byte exceeds 8 bits; the errors of Encode come from the
  // HRP.
  auto values = convertBits(data, 8, 5, true);
  if (!values) return Fail(values.error());
  if (hrp.empty()) return Fail(Errorf("invalid HRP: {}", strconv::Quote(hrp)));
  for (size_t p = 0; p < hrp.size();) {
    auto [c, n] = DecodeRune(hrp, p);
    if (c < 33 || c > 126) return Fail(Errorf("invalid HRP character: hrp[{}]={}", p, c));
    p += n;
  }
  if (HasLower(hrp) && HasUpper(hrp)) {
    return Fail(Errorf("mixed case HRP: {}", strconv::Quote(hrp)));
  }
  const bool lower = !HasUpper(hrp);
  // The checksum is computed over the lower-case HRP, so upper-casing has to wait until the text
  // is complete.
  std::string out = core::Encode(Lower(hrp), *values, core::Version::Bech32);
  if (!lower) {
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

Result<Decoded> Decode(std::string_view s) {
  if (HasLower(s) && HasUpper(s)) return Fail(Error::New("mixed case"));
  // The data character set has no '1', so the last one is the separator and earlier ones belong to
  // the HRP.
  const size_t found = s.rfind('1');
  const long pos = found == std::string_view::npos ? -1 : static_cast<long>(found);
  // Requires at least one HRP character, and six checksum characters after the separator. The
  // shortest accepted length is therefore 8.
  if (pos < 1 || static_cast<size_t>(pos) + 7 > s.size()) {
    return Fail(Errorf("separator '1' at invalid position: pos={}, len={}", pos, s.size()));
  }
  Decoded d;
  d.hrp = std::string(s.substr(0, found));
  for (size_t p = 0; p < d.hrp.size();) {
    auto [c, n] = DecodeRune(d.hrp, p);
    if (c < 33 || c > 126) {
      return Fail(Errorf("invalid character human-readable part: s[{}]={}", p, c));
    }
    p += n;
  }
  const std::string rest = Lower(s.substr(found + 1));
  std::vector<uint8_t> values;
  values.reserve(rest.size());
  for (size_t p = 0; p < rest.size();) {
    auto [c, n] = DecodeRune(rest, p);
    // The range test precedes the narrowing to char; otherwise U+0171 would be cut to 0x71 and
    // pass as 'q'. The offset p in the error counts from just after the separator.
    const int v = c < 128 ? core::CharsetValue(static_cast<char>(c)) : -1;
    if (v < 0) return Fail(Errorf("invalid character data part: s[{}]={}", p, c));
    values.push_back(static_cast<uint8_t>(v));
    p += n;
  }
  if (!core::VerifyChecksum(Lower(d.hrp), values, core::Version::Bech32)) {
    return Fail(Error::New("invalid checksum"));
  }
  // Drops the six checksum values. The separator check guarantees that they exist, because each
  // accepted character is one byte and gives one value.
  auto data = convertBits(std::span(values).first(values.size() - 6), 5, 8, false);
  if (!data) return Fail(data.error());
  d.data = std::move(*data);
  return d;
}

}  // namespace kiv::age::internal::bech32
