/*
 * Encodes and decodes base64 in the standard alphabet without '=' padding, either whole or as a
 * stream. Decoding is strict: foreign characters, impossible lengths and non-zero spare bits fail,
 * so a byte string has exactly one accepted text. Base64Encoder holds back up to two bytes between
 * writes, which makes its output independent of how the input is split. Close must follow the last
 * Write, or those bytes are missing.
 */
#include "age/internal/format/base64.h"

#include <array>

namespace kiv::age::internal::format {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Indexed through uint8_t because char may be signed. Entries left at -1, '=' among them, mark
  // characters to reject.
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

// Takes 1 to 3 bytes and writes n + 1 characters, reading absent bytes as zero. The single byte
// 0xFF gives the indexes 63 and 48, hence "/w".
void EncodeGroup(const uint8_t* in, size_t n, std::string& out) {
  const uint32_t v = (uint32_t{in[0]} << 16) | (n > 1 ? uint32_t{in[1]} << 8 : 0) |
                     (n > 2 ? uint32_t{in[2]} : 0);
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  if (n > 1) out.push_back(kAlphabet[(v >> 6) & 63]);
  if (n > 2) out.push_back(kAlphabet[v & 63]);
}

Error Corrupt(size_t at) { return Errorf("illegal base64 data at input byte {}", at); }

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string EncodeToString(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(EncodedLen(b.size()));
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) EncodeGroup(b.data() + i, 3, out);
  if (i < b.size()) EncodeGroup(b.data() + i, b.size() - i, out);
  return out;
}

Result<std::vector<uint8_t>> DecodeB64(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const int8_t v = kDecode[static_cast<uint8_t>(s[i])];
    if (v < 0) return Fail(Corrupt(i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    // Four characters fill 24 bits, which are three whole bytes; the casts keep the low eight bits
    // of each shift.
    if (++n == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  }
  switch (n) {
    case 0:
      break;
    case 1:
      // A lone character carries 6 bits, too few for a byte, so the last position is blamed:
      // "AAAAA" fails at byte 4.
      return Fail(Corrupt(s.size() - 1));
    case 2:  // 12 bits: one byte and 4 bits that must be zero
      // "/w" leaves 4080, whose low four bits are zero, and gives 255. "/x" leaves 4081 and is
      // refused.
      if (acc & 0x0F) return Fail(Corrupt(s.size() - 1));
      out.push_back(static_cast<uint8_t>(acc >> 4));
      break;
    case 3:  // 18 bits: two bytes and 2 bits that must be zero
      if (acc & 0x03) return Fail(Corrupt(s.size() - 1));
      out.push_back(static_cast<uint8_t>(acc >> 10));
      out.push_back(static_cast<uint8_t>(acc >> 2));
      break;
  }
  return out;
}

Result<std::vector<uint8_t>> DecodeString(std::string_view s) {
  // DecodeB64 would reject these too; testing first gives line breaks their own message, even when
  // another bad character comes earlier.
  if (s.find_first_of("\n\r") != std::string_view::npos) {
    return Fail(Error::New("unexpected newline character"));
  }
  return DecodeB64(s);
}

Result<size_t> Base64Encoder::Write(std::span<const uint8_t> p) {
  out_.clear();
  size_t i = 0;
  if (ncarry_ > 0) {
    while (ncarry_ < 2 && i < p.size()) carry_[ncarry_++] = p[i++];
    // The input is used up while still short of a full group, so it stays in the carry and nothing
    // is sent to dst_.
    if (i == p.size()) return p.size();
    const uint8_t g[3] = {carry_[0], carry_[1], p[i++]};
    EncodeGroup(g, 3, out_);
    ncarry_ = 0;
  }
  for (; i + 3 <= p.size(); i += 3) EncodeGroup(p.data() + i, 3, out_);
  while (i < p.size()) carry_[ncarry_++] = p[i++];
  if (!out_.empty()) {
    if (auto r = dst_.Write(Bytes(out_)); !r) return Fail(r.error());
  }
  // Counts input bytes taken, including those held in the carry, not characters written.
  return p.size();
}

Result<void> Base64Encoder::Close() {
  if (ncarry_ == 0) return {};
  out_.clear();
  EncodeGroup(carry_, ncarry_, out_);
  // Reset before the write, so a second Close emits nothing.
  ncarry_ = 0;
  if (auto r = dst_.Write(Bytes(out_)); !r) return Fail(r.error());
  return {};
}

}  // namespace kiv::age::internal::format
