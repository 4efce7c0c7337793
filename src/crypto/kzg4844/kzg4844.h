// EIP-4844 blob, commitment and proof values with their 0x-hex forms, read
// and written through crypto/common/hexutil.
#ifndef KIV_CRYPTO_KZG4844_KZG4844_H_
#define KIV_CRYPTO_KZG4844_KZG4844_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/common/hexutil/hexutil.h"

namespace kiv::crypto::kzg4844 {

inline constexpr crypto::common::hexutil::TypeRecord blobT{"kzg4844.Blob"};
inline constexpr crypto::common::hexutil::TypeRecord commitmentT{"kzg4844.Commitment"};
inline constexpr crypto::common::hexutil::TypeRecord proofT{"kzg4844.Proof"};

template <size_t N, const crypto::common::hexutil::TypeRecord& T>
struct FixedHex {
  std::array<uint8_t, N> bytes{};

  // "0x" and 2N lower-case digits.
  std::string MarshalText() const { return ethcommon::hexutil::detail::EncodeBytes(bytes); }
  // A quoted string of exactly 2N digits; the value is unchanged on error.
  Result<void> UnmarshalJSON(std::string_view input) {
    return crypto::common::hexutil::UnmarshalFixedJSON(T, input, bytes);
  }
  friend bool operator==(const FixedHex&, const FixedHex&) = default;
};

// 128 KiB: keep blobs on the heap, and pass them by reference.
using Blob = FixedHex<131072, blobT>;
using Commitment = FixedHex<48, commitmentT>;
using Proof = FixedHex<48, proofT>;

}  // namespace kiv::crypto::kzg4844

#endif  // KIV_CRYPTO_KZG4844_KZG4844_H_
