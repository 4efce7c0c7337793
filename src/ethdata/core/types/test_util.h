// Helpers shared by the package's tests: RLP items written one by one, and a
// header's base fields with distinct values.
#ifndef KIV_ETHDATA_CORE_TYPES_TEST_UTIL_H_
#define KIV_ETHDATA_CORE_TYPES_TEST_UTIL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keccak/keccak.h"
#include "ethcommon/types.h"
#include "ethdata/core/types/header.h"
#include "ethdata/rlp/rlp.h"
#include "formatting/hex.h"

namespace kiv::ethdata::core::types::testing {

using Bytes = std::vector<uint8_t>;
using Items = std::vector<Bytes>;

// Malformed hex gives empty bytes instead of an error, so a mistyped literal shows up only in a
// later comparison.
inline Bytes FromHex(std::string_view hex) {
  auto b = formatting::HexDecode(hex);
  return b ? *b : Bytes{};
}
inline std::string Hex(std::span<const uint8_t> b) { return formatting::HexEncode(b); }
inline std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One encoded item each.
inline Bytes Str(const Bytes& b) { return *rlp::EncodeToBytes(b); }
inline Bytes Uint(uint64_t v) { return *rlp::EncodeToBytes(v); }
inline Bytes Big(const mpz_class& v) { return *rlp::EncodeToBytes(v); }
inline Bytes Filled(size_t n, uint8_t b) { return Str(Bytes(n, b)); }
inline Bytes H32(uint8_t b) { return Filled(32, b); }
// The RLP empty string. Zero encodes to the same byte, so kEmpty and Uint(0) are interchangeable
// on the wire.
inline const Bytes kEmpty{0x80};

// The list of the given items.
inline Bytes List(const Items& items) {
  // Items must already be encoded, since they are joined as they are. That also lets whole lists
  // be nested as items.
  Bytes content;
  for (const auto& i : items) content.insert(content.end(), i.begin(), i.end());
  // One prefix byte and up to eight length bytes. A content of 28 bytes needs just 0xDC, one of
  // 300 bytes needs 0xF9 0x01 0x2C.
  uint8_t head[9];
  int n = rlp::puthead(head, 0xC0, 0xF7, content.size());
  Bytes out(head, head + n);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline ethcommon::Hash HashOf(uint8_t b) {
  std::array<uint8_t, 32> a;
  a.fill(b);
  return ethcommon::Hash(a);
}

inline ethcommon::Hash Keccak(std::span<const uint8_t> b) {
  return ethcommon::Hash(crypto::keccak::Keccak256(b));
}

// A header's base fields, every one of them set.
inline Header BaseHeader(uint64_t number) {
  // Hashes and coinbase get a different fill byte each, so swapped fields change the encoding.
  Header h;
  h.ParentHash = HashOf(0x11);
  h.UncleHash = HashOf(0x12);
  std::array<uint8_t, 20> coinbase;
  coinbase.fill(0x13);
  h.Coinbase = ethcommon::Address(coinbase);
  h.Root = HashOf(0x14);
  h.TxHash = HashOf(0x15);
  h.ReceiptHash = HashOf(0x16);
  std::array<uint8_t, 256> bloom{};
  // Marks both ends of the bloom, so reversed or shifted bytes are noticed.
  bloom[0] = 0x80;
  bloom[255] = 0x01;
  h.Bloom = types::Bloom(bloom);
  h.Difficulty = mpz_class(1);
  h.Number = mpz_class(static_cast<unsigned long>(number));
  h.GasLimit = 8000000;
  h.GasUsed = 21000;
  h.Time = 1700000000;
  h.Extra = {'k', 'i', 'v'};
  h.MixDigest = HashOf(0x17);
  h.Nonce = EncodeNonce(0x0102030405060708);
  return h;
}

// The encoded base items of BaseHeader(number).
inline Items BaseItems(uint64_t number) {
  Header h = BaseHeader(number);
  // The order is the wire order, and tests rely on positions: index 8 is the number, and the nonce
  // comes last. Difficulty and Number are dereferenced, which works because BaseHeader sets both.
  return {Str(h.ParentHash.Bytes()), Str(h.UncleHash.Bytes()), Str(h.Coinbase.Bytes()),
          Str(h.Root.Bytes()),       Str(h.TxHash.Bytes()),    Str(h.ReceiptHash.Bytes()),
          Str(h.Bloom.Bytes()),      Big(*h.Difficulty),       Big(*h.Number),
          Uint(h.GasLimit),          Uint(h.GasUsed),          Uint(h.Time),
          Str(h.Extra),              Str(h.MixDigest.Bytes()), Str({h.Nonce.begin(), h.Nonce.end()})};
}

// A header list: the base items, then the tail.
inline Bytes HeaderRLP(uint64_t number, const Items& tail) {
  // The tail is appended without checks, so tests can also build headers that no layout accepts.
  Items all = BaseItems(number);
  all.insert(all.end(), tail.begin(), tail.end());
  return List(all);
}

}  // namespace kiv::ethdata::core::types::testing

#endif  // KIV_ETHDATA_CORE_TYPES_TEST_UTIL_H_
