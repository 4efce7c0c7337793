/*
 * Gives the fixed-size Hash and Address their text, JSON and verb-driven forms, and reads them
 * back. Strict parsing goes through hexutil and reports errors. The lenient path, HexToHash and
 * HexToAddress, reports none: it keeps the bytes it could read and aligns them to the right.
 * Address::String carries a checksum in its letter case, while MarshalText stays lower case;
 * neither way of parsing checks that case.
 */
#include "ethcommon/types.h"

#include <cstring>

#include <fmt/format.h>

#include "crypto/keccak/keccak.h"
#include "ethcommon/hexutil/hexutil.h"

namespace kiv::ethcommon {

// JSON errors name the type with its package, while the UnmarshalText methods pass the bare "Hash"
// or "Address".
inline constexpr hexutil::TypeRecord hashT{"common.Hash"};
inline constexpr hexutil::TypeRecord addressT{"common.Address"};

namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

template <size_t N>
std::string HexDigits(const ids::FixedBytes<N>& b, const char* table) {
  std::string out(2 * N, '0');
  for (size_t i = 0; i < N; ++i) {
    out[2 * i] = table[b[i] >> 4];
    out[2 * i + 1] = table[b[i] & 0x0f];
  }
  return out;
}

// Gives the bytes in decimal with single spaces between them, as in "[1 2 255]".
template <size_t N>
std::string DecimalList(const ids::FixedBytes<N>& b) {
  std::string out = "[";
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ' ';
    out += fmt::format("{}", b[i]);
  }
  return out + "]";
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The verbs both types answer alike; s, v and q print the type's own String,
// and an unknown verb names the type by kind.
template <class T>
std::string FormatFixed(const T& v, std::string_view kind, char verb, FormatFlags flags) {
  switch (verb) {
    // The x and X verbs work on the raw bytes, so an Address comes out in one letter case, without
    // its checksum, and has a prefix only with the sharp flag.
    case 'x':
      return (flags.sharp ? "0x" : "") + HexDigits(v, kLower);
    case 'X':
      return (flags.sharp ? "0X" : "") + HexDigits(v, kUpper);
    case 's':
    case 'v':
      return v.String();
    case 'q':
      return '"' + v.String() + '"';
    case 'd':
      return DecimalList(v);
    default:
      // Verb 'z' on a Hash, for example, gives "%!z(hash=", the lower-case digits and ")".
      return fmt::format("%!{}({}={})", verb, kind, HexDigits(v, kLower));
  }
}

std::string ChecksumHex(const Address& a) {
  std::string digits = HexDigits(a, kLower);
  // The hash covers the lower-case ASCII digits without "0x", not the raw address bytes; hashing
  // anything else would change the letter case.
  auto h = crypto::keccak::Keccak256(
      std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()));
  for (size_t i = 0; i < digits.size(); ++i) {
    // Hex digit i is ruled by the top bit of nibble i of the hash. Even positions use the high
    // half of byte i / 2 and odd ones the low half, so digit 5 looks at h[2] & 0x08.
    uint8_t bit = (i % 2 == 0) ? (h[i / 2] & 0x80) : (h[i / 2] & 0x08);
    // Letters sort after '9' in ASCII, so the comparison leaves decimal digits untouched.
    if (digits[i] >= 'a' && bit) digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  }
  return "0x" + digits;
}

}  // namespace

// ---- Hash ----

std::string Hash::String() const { return "0x" + HexDigits(*this, kLower); }

Result<void> Hash::UnmarshalText(std::string_view input) {
  return hexutil::UnmarshalFixedText("Hash", input, std::span(data(), size()));
}

Result<void> Hash::UnmarshalJSON(std::string_view input) {
  return hexutil::UnmarshalFixedJSON(hashT, input, std::span(data(), size()));
}

std::string Hash::Format(char verb, FormatFlags flags) const {
  return FormatFixed(*this, "hash", verb, flags);
}

// ---- Address ----

std::string Address::String() const { return ChecksumHex(*this); }

// Unlike String, this form needs no hash and does not mix letter cases.
std::string Address::MarshalText() const { return "0x" + HexDigits(*this, kLower); }

Result<void> Address::UnmarshalText(std::string_view input) {
  return hexutil::UnmarshalFixedText("Address", input, std::span(data(), size()));
}

Result<void> Address::UnmarshalJSON(std::string_view input) {
  return hexutil::UnmarshalFixedJSON(addressT, input, std::span(data(), size()));
}

std::string Address::Format(char verb, FormatFlags flags) const {
  return FormatFixed(*this, "address", verb, flags);
}

// ---- lenient hex ----

std::vector<uint8_t> FromHex(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  // Declared outside the block because s becomes a view into it. An odd count gets a zero in
  // front, so "0xabc" reads as the bytes 0a bc.
  std::string padded;
  if (s.size() % 2 == 1) {
    padded.reserve(s.size() + 1);
    padded.push_back('0');
    padded.append(s);
    s = padded;
  }
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int hi = Nibble(s[i]), lo = Nibble(s[i + 1]);
    // Reading ends at the first pair with a bad digit and keeps what came before: "12zz34" gives
    // the single byte 0x12.
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

namespace {
template <class T>
T RightAligned(std::string_view s) {
  auto b = FromHex(s);
  T out;
  // Longer input loses its leading bytes and shorter input lands at the end. For a 20-byte
  // Address, 32 bytes lose their first 12, and 2 bytes go to positions 18 and 19.
  size_t n = b.size() < T::size() ? b.size() : T::size();
  // An empty vector may return a null data(), which memcpy must not be given even for a count of
  // zero.
  if (n > 0) std::memcpy(out.data() + T::size() - n, b.data() + b.size() - n, n);
  return out;
}
}  // namespace

Hash HexToHash(std::string_view s) { return RightAligned<Hash>(s); }
Address HexToAddress(std::string_view s) { return RightAligned<Address>(s); }

}  // namespace kiv::ethcommon
