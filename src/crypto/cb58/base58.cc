#include "crypto/cb58/base58.h"

#include <array>
#include <cstring>

#include "strconv/quote.h"

namespace kiv::crypto::cb58 {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<int8_t, 128> MakeDecodeTable() {
  std::array<int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 58; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 128> kDecode = MakeDecodeTable();

// Small inputs work in fixed buffers so that identifiers need no heap.
constexpr size_t kStackDigits = 128;
constexpr size_t kStackWords = 48;

}  // namespace

void Base58Append(std::span<const uint8_t> b, std::string& out) {
  size_t zeros = 0;
  while (zeros < b.size() && b[zeros] == 0) ++zeros;
  // log(256)/log(58) < 1.37: enough digits for the number.
  const size_t cap = (b.size() - zeros) * 138 / 100 + 1;
  std::array<uint8_t, kStackDigits> stack;
  std::vector<uint8_t> heap;
  uint8_t* digits = stack.data();
  if (cap > stack.size()) {
    heap.resize(cap);
    digits = heap.data();
  }
  size_t len = 0;  // digits used, least significant first
  for (size_t i = zeros; i < b.size(); ++i) {
    uint32_t carry = b[i];
    for (size_t j = 0; j < len; ++j) {
      carry += static_cast<uint32_t>(digits[j]) << 8;
      digits[j] = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits[len++] = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
  }
  out.reserve(out.size() + zeros + len);
  out.append(zeros, '1');
  for (size_t j = len; j > 0; --j) out.push_back(kAlphabet[digits[j - 1]]);
}

std::string Base58Encode(std::span<const uint8_t> b) {
  std::string out;
  Base58Append(b, out);
  return out;
}

Result<void> Base58CheckDigits(std::string_view s) {
  if (s.empty()) return Fail(Error::New("zero length string"));
  // Code points in order, so the first bad one is named.
  for (std::string_view rest = s; !rest.empty();) {
    strconv::DecodedRune d = strconv::DecodeRune(rest);
    if (d.rune > 127) return Fail(Error::New("High-bit set on invalid digit"));
    if (kDecode[d.rune] < 0) {
      return Fail(Errorf("Invalid base58 digit ({})", strconv::QuoteRune(d.rune)));
    }
    rest.remove_prefix(d.size);
  }
  return {};
}

Result<size_t> Base58DecodeInto(std::string_view s, std::span<uint8_t> out) {
  if (auto d = Base58CheckDigits(s); !d) return Fail(d.error());
  // Every code point is ASCII here, so there are s.size() of them.
  const size_t runes = s.size();

  size_t leading = 0;
  while (leading < s.size() && s[leading] == '1') ++leading;

  // The number accumulates in 32-bit words, most significant first; the
  // first word holds only (size % 4) bytes.
  const size_t nwords = (runes + 3) / 4;
  size_t top_bytes = runes % 4;
  uint32_t top_mask = 0;
  if (top_bytes > 0) {
    top_mask = static_cast<uint32_t>(0xffffffffull << (top_bytes * 8));
  } else {
    top_bytes = 4;
  }
  std::array<uint32_t, kStackWords> stack{};
  std::vector<uint32_t> heap;
  uint32_t* words = stack.data();
  if (nwords > stack.size()) {
    heap.assign(nwords, 0);
    words = heap.data();
  }
  for (char ch : s) {
    uint64_t c = static_cast<uint64_t>(kDecode[static_cast<unsigned char>(ch)]);
    for (size_t j = nwords; j > 0; --j) {
      uint64_t t = static_cast<uint64_t>(words[j - 1]) * 58 + c;
      c = t >> 32;
      words[j - 1] = static_cast<uint32_t>(t);
    }
    if (c > 0) return Fail(Error::New("Output number too big (carry to the next int32)"));
    if (words[0] & top_mask) {
      return Fail(Error::New("Output number too big (last int32 filled too far)"));
    }
  }

  if (out.size() < runes) return Fail(Error::New("base58: output buffer too small"));
  // Big-endian bytes of the number: top_bytes from the first word, 4 from each other.
  size_t n = 0;
  for (size_t j = 0; j < nwords; ++j) {
    const size_t k = (j == 0) ? top_bytes : 4;
    for (size_t i = k; i > 0; --i) out[n++] = static_cast<uint8_t>(words[j] >> ((i - 1) * 8));
  }
  // Keep one zero byte per leading "1" and drop the other leading zeros.
  size_t first = 0;
  while (first < n && out[first] == 0) ++first;
  if (first == n) return n;  // all zero: one byte per digit
  const size_t start = first > leading ? first - leading : 0;
  std::memmove(out.data(), out.data() + start, n - start);
  return n - start;
}

Result<std::vector<uint8_t>> Base58Decode(std::string_view s) {
  std::vector<uint8_t> out(s.size());
  auto n = Base58DecodeInto(s, out);
  if (!n) return Fail(n.error());
  out.resize(*n);
  return out;
}

}  // namespace kiv::crypto::cb58
