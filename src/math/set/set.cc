/*
 * Provides a panic for adding to an absent set and base64 conversion in both directions. Encoding
 * packs three bytes into 24 bits and emits four 6-bit digits; decoding reverses this group by
 * group.
 */
#include "math/set/set.h"

#include "errors/panic.h"

namespace kiv::math::set::detail {

void PanicAddToAbsent() {
  Panic("set: Add called on nil Set - use NewSet() or Of() to create an initialized set");
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padding also gives -1, so the decoder has to recognise '=' before calling this.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::span<const uint8_t> b) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = b.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{b[i]} << 16;
    if (rest == 2) v |= uint32_t{b[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Standard alphabet with padding; any other byte, a short group or bits set
// after the last whole byte is an error.
Result<std::vector<uint8_t>> Base64Decode(std::string_view s) {
  // Reports where the incomplete group starts: a length of 6 gives byte 4.
  if (s.size() % 4 != 0) return Fail(Errorf("illegal base64 data at input byte {}", s.size() / 4 * 4));
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      bool last = i + 4 == s.size();
      // Padding counts only at the end of the last group, and third place needs '=' in fourth too:
      // "QQ==" passes, "Q===" fails at byte 1.
      if (c == '=' && last && k >= 2 && (k == 3 || s[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad > 0 ? -1 : Value(c);
      if (v[k] < 0) return Fail(Errorf("illegal base64 data at input byte {}", i + k));
    }
    uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // One pad leaves 16 data bits, two leave 8. "QR==" gives w = 0x411000, whose low 16 bits are
    // not zero, so it fails at byte 1.
    if ((pad == 1 && (w & 0xff)) || (pad == 2 && (w & 0xffff))) {
      return Fail(Errorf("illegal base64 data at input byte {}", i + 4 - pad - 1));
    }
    out.push_back(uint8_t(w >> 16));
    if (pad < 2) out.push_back(uint8_t(w >> 8));
    if (pad < 1) out.push_back(uint8_t(w));
  }
  return out;
}

}  // namespace kiv::math::set::detail
