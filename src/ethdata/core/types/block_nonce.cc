/*
 * Converts a nonce between bytes, integer and hex text; Uint64 and EncodeNonce use the same
 * big-endian order, so each undoes the other.
 */
#include "ethdata/core/types/block_nonce.h"

#include "ethcommon/hexutil/hexutil.h"

namespace kiv::ethdata::core::types {

uint64_t BlockNonce::Uint64() const {
  uint64_t v = 0;
  for (uint8_t b : b_) v = (v << 8) | b;
  return v;
}

std::string BlockNonce::MarshalText() const { return ethcommon::hexutil::detail::EncodeBytes(b_); }

Result<void> BlockNonce::UnmarshalText(std::string_view text) {
  return ethcommon::hexutil::UnmarshalFixedText("BlockNonce", text, b_);
}

BlockNonce EncodeNonce(uint64_t i) {
  std::array<uint8_t, 8> b;
  // The shift falls from 56 to 0: i = 0x0102 gives b[6] = 1 and b[7] = 2.
  for (size_t k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(i >> (8 * (7 - k)));
  return BlockNonce(b);
}

}  // namespace kiv::ethdata::core::types
