// cb58 decoding of identifier texts, into a buffer on the stack for
// identifier-sized texts, so that parsing an identifier needs no heap.
#ifndef KIV_IDS_CB58_SCRATCH_H_
#define KIV_IDS_CB58_SCRATCH_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/cb58/cb58.h"
#include "crypto/hash/hashing.h"

namespace kiv::ids {

// The length of the longest cb58 text of `len` bytes: base58 of the largest
// number of `len` + 4 bytes (a leading zero byte gives one "1", never more
// characters than a non-zero one).
constexpr size_t MaxCb58TextLen(size_t len) {
  uint8_t digits[128] = {};
  size_t n = 0;
  for (size_t i = 0; i < len + crypto::cb58::checksumLen; ++i) {
    uint32_t carry = 0xff;
    for (size_t j = 0; j < n; ++j) {
      carry += static_cast<uint32_t>(digits[j]) << 8;
      digits[j] = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits[n++] = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
  }
  return n;
}

class Cb58Scratch {
 public:
  // The payload of an identifier of `len` bytes, valid until the next call
  // or the scratch's end. Base58 decoding takes time quadratic in a text's
  // length, and a text longer than any `len`-byte identifier's can only
  // fail: it is not decoded but, once its digits are found valid, fails at
  // once with the identifier's wrong-length error, and TooLong() is true.
  Result<std::span<const uint8_t>> Decode(std::string_view text, size_t len) {
    too_long_ = false;
    if (text.size() > MaxCb58TextLen(len)) {
      if (auto d = crypto::cb58::CheckDigits(text); !d) return Fail(d.error());
      too_long_ = true;
      return Fail(Errorf("{}: expected {} bytes but got more than {}", crypto::hash::ErrInvalidHashLen, len, len));
    }
    std::span<uint8_t> buf(stack_);
    if (text.size() > stack_.size()) {
      heap_.resize(text.size());
      buf = heap_;
    }
    auto n = crypto::cb58::DecodeInto(text, buf);
    if (!n) return Fail(n.error());
    return std::span<const uint8_t>(buf.first(*n));
  }

  // Whether the last Decode failed on the length of its text.
  bool TooLong() const { return too_long_; }

 private:
  std::array<uint8_t, 96> stack_;
  std::vector<uint8_t> heap_;
  bool too_long_ = false;
};

}  // namespace kiv::ids

#endif  // KIV_IDS_CB58_SCRATCH_H_
