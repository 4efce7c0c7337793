// BlockNonce: the 8-byte proof-of-work nonce of a header.
#ifndef KIV_ETHDATA_CORE_TYPES_BLOCK_NONCE_H_
#define KIV_ETHDATA_CORE_TYPES_BLOCK_NONCE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "ids/fixed_bytes.h"

namespace kiv::ethdata::core::types {

class BlockNonce : public ids::FixedBytes<8> {
 public:
  using FixedBytes::FixedBytes;

  // The 8 bytes read big-endian.
  uint64_t Uint64() const;
  // "0x" and 16 lower-case hex digits.
  std::string MarshalText() const;
  // Exactly 16 digits after "0x"; the nonce is unchanged on any error.
  Result<void> UnmarshalText(std::string_view text);
};

// The nonce whose big-endian bytes are i.
BlockNonce EncodeNonce(uint64_t i);

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_BLOCK_NONCE_H_
