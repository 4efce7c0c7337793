// cb58 decoding into a buffer on the stack for identifier-sized texts, so that
// parsing an identifier needs no heap.
#ifndef KIV_IDS_CB58_SCRATCH_H_
#define KIV_IDS_CB58_SCRATCH_H_

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/cb58/cb58.h"

namespace kiv::ids {

class Cb58Scratch {
 public:
  // The payload stays valid until the next call or the scratch's end.
  Result<std::span<const uint8_t>> Decode(std::string_view text) {
    std::span<uint8_t> buf(stack_);
    if (text.size() > stack_.size()) {
      heap_.resize(text.size());
      buf = heap_;
    }
    auto n = crypto::cb58::DecodeInto(text, buf);
    if (!n) return Fail(n.error());
    return std::span<const uint8_t>(buf.first(*n));
  }

 private:
  std::array<uint8_t, 96> stack_;
  std::vector<uint8_t> heap_;
};

}  // namespace kiv::ids

#endif  // KIV_IDS_CB58_SCRATCH_H_
