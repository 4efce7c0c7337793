/*
 * Turns 5-bit groups into checksummed text and back, and regroups bits between widths. Encoding
 * and decoding run one checksum state through PolyMod, started by HrpChecksum so that the prefix
 * is bound to the data. The two versions differ only in the constant on which the state must end.
 * Encode appends the characters that lead there, and Decode runs over data and checksum and sees
 * which constant it reached. Bytes need ConvertBits before Encode and after Decode.
 */
#include "address/bech32.h"

#include <array>

namespace kiv::address::bech32 {

namespace {

constexpr std::string_view kCharset = Charset;
constexpr uint32_t kBech32Const = 1;
constexpr uint32_t kBech32mConst = 0x2bc830a3;
constexpr size_t kMaxLen = 90;

// Inverts the charset at compile time: 'q' gives 0 and the final 'l' gives 31. Other slots stay
// -1, upper-case letters among them, so text must be lower-cased before a lookup.
constexpr std::array<int8_t, 128> MakeRev() {
  std::array<int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kCharset.size(); ++i) t[static_cast<uint8_t>(kCharset[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 128> kRev = MakeRev();

// One checksum step. The 30-bit state moves up five bits and takes in `v`; each bit pushed out at
// the top selects a generator to XOR back in, so with 5-bit input the state stays within 30 bits.
uint32_t PolyMod(uint32_t chk, uint8_t v) {
  static constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  const uint32_t top = chk >> 25;
  chk = (chk & 0x1ffffff) << 5 ^ v;
  for (int i = 0; i < 5; ++i) {
    if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

// Feeds the high bits of the characters, a zero, then their low five bits, so each value fits one
// group. 'a' (97) goes in as 3 and later as 1; 'A' (65) would start with 2, which is why case
// matters here.
uint32_t HrpChecksum(std::string_view hrp) {
  uint32_t chk = 1;
  for (char c : hrp) chk = PolyMod(chk, static_cast<uint8_t>(c) >> 5);
  chk = PolyMod(chk, 0);
  for (char c : hrp) chk = PolyMod(chk, static_cast<uint8_t>(c) & 31);
  return chk;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The six checksum characters for `data` under `constant`.
std::string ChecksumChars(uint32_t hrp_chk, std::span<const uint8_t> data, uint32_t constant) {
  uint32_t chk = hrp_chk;
  for (uint8_t v : data) chk = PolyMod(chk, v);
  // Six zeros hold the places of the checksum. After the XOR, the state holds the values that, put
  // in those places, make the full run end on `constant`. They are read from the top, the first
  // from bits 25 to 29.
  for (int i = 0; i < 6; ++i) chk = PolyMod(chk, 0);
  chk ^= constant;
  std::string out(6, ' ');
  for (int i = 0; i < 6; ++i) out[i] = kCharset[(chk >> (5 * (5 - i))) & 31];
  return out;
}

// A byte as "%c" shows it: the code point of the same value.
std::string ByteAsChar(uint8_t b) {
  std::string s;
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {
    // Two-byte UTF-8: 0xff splits into 3 and 0x3f and becomes c3 bf.
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s;
}

}  // namespace

int CharsetValue(char c) {
  // A plain char may be negative, so the cast must come before the value is used as an index.
  const auto u = static_cast<uint8_t>(c);
  return u < 128 ? kRev[u] : -1;
}

bool VerifyChecksum(std::string_view hrp, std::span<const uint8_t> values, Version v) {
  uint32_t chk = HrpChecksum(hrp);
  for (uint8_t x : values) chk = PolyMod(chk, x);
  return chk == (v == Version::Bech32 ? kBech32Const : kBech32mConst);
}

Result<std::vector<uint8_t>> ConvertBits(std::span<const uint8_t> data, unsigned from,
                                         unsigned to, bool pad) {
  if (from < 1 || from > 8 || to < 1 || to > 8) return Fail(Error::New("invalid bit groups"));
  std::vector<uint8_t> out;
  out.reserve(data.size() * from / to + 1);
  uint32_t acc = 0;
  unsigned bits = 0;
  const uint32_t maxv = (1u << to) - 1;
  // From 8 to 5 bits, 0xA5 (10100101) gives 20 and leaves 101, which padding turns into 20 again.
  // From 5 to 8, {20, 20} gives 0xA5 and leaves two zero bits.
  for (uint8_t v : data) {
    if (v >> from) return Fail(Error::New("invalid data range"));
    // Bits already written may fall off the top. Fewer than `to` bits are waiting here, so at most
    // 7 + 8 = 15 still count.
    acc = (acc << from) | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  // Without padding, three zero groups of 5 bits fail when turned into bytes: 15 bits give one
  // byte and leave 7, which is more than a whole group.
  if (pad) {
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv)) {
    return Fail(Error::New("invalid padding"));
  }
  return out;
}

std::string Encode(std::string_view hrp, std::span<const uint8_t> data, Version v) {
  std::string lower(hrp);
  for (char& c : lower) c = Lower(c);
  std::string out = lower;
  out.reserve(lower.size() + 1 + data.size() + 6);
  out.push_back('1');
  for (uint8_t d : data) out.push_back(kCharset[d & 31]);
  out += ChecksumChars(HrpChecksum(lower), data, v == Version::Bech32 ? kBech32Const : kBech32mConst);
  return out;
}

Result<Decoded> Decode(std::string_view s) {
  // Eight is the least that can hold one prefix character, the separator and six checksum
  // characters.
  if (s.size() < 8 || s.size() > kMaxLen) {
    return Fail(Errorf("invalid bech32 string length {}", s.size()));
  }
  bool lower = false, upper = false;
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 33 || c > 126) return Fail(Errorf("invalid character in string: '{}'", ByteAsChar(c)));
    lower |= (c >= 'a' && c <= 'z');
    upper |= (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) return Fail(Error::New("string not all lowercase or all uppercase"));
  std::string text(s);
  for (char& c : text) c = Lower(c);

  // The last '1' separates: the charset has no '1', but the prefix may contain it.
  const size_t pos = text.rfind('1');
  const long sep = pos == std::string::npos ? -1 : static_cast<long>(pos);
  // Needs a non-empty prefix and six characters after the separator. The second condition keeps
  // `all.size() - 6` below from wrapping.
  if (sep < 1 || static_cast<size_t>(sep) + 7 > text.size()) {
    return Fail(Errorf("invalid separator index {}", sep));
  }
  Decoded d;
  d.hrp = text.substr(0, pos);
  std::vector<uint8_t> all;
  all.reserve(text.size() - pos - 1);
  for (size_t i = pos + 1; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    const int v = c < 128 ? kRev[c] : -1;
    if (v < 0) return Fail(Errorf("invalid character not part of charset: {}", c));
    all.push_back(static_cast<uint8_t>(v));
  }
  const uint32_t hrp_chk = HrpChecksum(d.hrp);
  uint32_t chk = hrp_chk;
  for (uint8_t v : all) chk = PolyMod(chk, v);
  // One run settles both validity and version, since the state can equal only one of the
  // constants.
  if (chk == kBech32Const) {
    d.version = Version::Bech32;
  } else if (chk == kBech32mConst) {
    d.version = Version::Bech32m;
  } else {
    std::span<const uint8_t> payload(all.data(), all.size() - 6);
    return Fail(Errorf("invalid checksum (expected (bech32={}, bech32m={}), got {})",
                       ChecksumChars(hrp_chk, payload, kBech32Const),
                       ChecksumChars(hrp_chk, payload, kBech32mConst), text.substr(text.size() - 6)));
  }
  all.resize(all.size() - 6);
  d.data = std::move(all);
  return d;
}

}  // namespace kiv::address::bech32
