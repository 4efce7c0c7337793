/*
 * Hashes a list of byte strings so that the boundaries between them count: each one enters
 * cSHAKE256 behind its encoded bit length, and the encoded output length closes the input. The two
 * integer encoders share one big-endian helper and differ only in which end carries the byte
 * count.
 */
#include "consensus/config/tuplehash.h"

extern "C" {
#include "sp800-185.h"
}

namespace kiv::consensus::config {

namespace {

// The big-endian bytes of x without leading zeros; one zero byte for 0.
std::vector<uint8_t> Minimal(uint64_t x) {
  std::vector<uint8_t> b;
  do {
    b.insert(b.begin(), static_cast<uint8_t>(x & 0xFF));
    x >>= 8;
  } while (x != 0);
  return b;
}

constexpr std::string_view kFunctionName = "TupleHash";

}  // namespace

std::vector<uint8_t> LeftEncode(uint64_t x) {
  std::vector<uint8_t> b = Minimal(x);
  // The count is 1 to 8, so it fits one byte. LeftEncode(256) gives 02 01 00.
  b.insert(b.begin(), static_cast<uint8_t>(b.size()));
  return b;
}

std::vector<uint8_t> RightEncode(uint64_t x) {
  std::vector<uint8_t> b = Minimal(x);
  // With the count last, RightEncode(256) gives 01 00 02.
  b.push_back(static_cast<uint8_t>(b.size()));
  return b;
}

std::vector<uint8_t> encodeStringSP800185Profile(std::span<const uint8_t> s) {
  // Bit lengths of anything that fits in memory fit in 64 bits.
  std::vector<uint8_t> out = LeftEncode(static_cast<uint64_t>(s.size()) * 8);
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

void TupleHash256(std::span<const std::span<const uint8_t>> tuple, std::string_view custom,
                  std::span<uint8_t> out) {
  shake256incctx st;
  cshake256_inc_init(&st, reinterpret_cast<const uint8_t*>(kFunctionName.data()), kFunctionName.size(),
                     reinterpret_cast<const uint8_t*>(custom.data()), custom.size());
  for (const auto& x : tuple) {
    // The length prefix keeps {"ab", "c"} and {"a", "bc"} apart, though their joined bytes are
    // equal.
    std::vector<uint8_t> len = LeftEncode(static_cast<uint64_t>(x.size()) * 8);
    cshake256_inc_absorb(&st, len.data(), len.size());
    if (!x.empty()) cshake256_inc_absorb(&st, x.data(), x.size());
  }
  // For a 32-byte output this absorbs 01 00 02, so a shorter output is not a prefix of a longer
  // one.
  std::vector<uint8_t> bits = RightEncode(static_cast<uint64_t>(out.size()) * 8);
  cshake256_inc_absorb(&st, bits.data(), bits.size());
  cshake256_inc_finalize(&st);
  cshake256_inc_squeeze(out.data(), out.size(), &st);
  cshake256_inc_ctx_release(&st);
}

}  // namespace kiv::consensus::config
