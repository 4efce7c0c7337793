// Header decoding of arbitrary input, directly and through streams: a
// decoded header hashes as its input, re-encodes to bytes that decode
// again, and survives its JSON form unchanged.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/keccak/keccak.h"
#include "ethdata/core/types/header.h"
#include "ethdata/rlp/rlp.h"

namespace {

using namespace kiv::ethdata;
using core::types::Header;

// A source that does not tell its length, so the stream is unlimited.
class Unsized final : public rlp::Reader {
 public:
  explicit Unsized(std::span<const uint8_t> b) : r_(b) {}
  kiv::Result<size_t> Read(std::span<uint8_t> p) override { return r_.Read(p); }

 private:
  rlp::BytesReader r_;
};

// The JSON form reads big integers of at most 256 bits; RLP has no limit.
bool fitsJSON(const Header& h) {
  for (const auto* v : {&h.Difficulty, &h.Number, &h.BaseFee, &h.ExtDataGasUsed, &h.BlockGasCost}) {
    if (*v && mpz_sizeinbase((*v)->get_mpz_t(), 2) > 256) return false;
  }
  return true;
}

bool hashesAs(const Header& h, std::span<const uint8_t> b) {
  auto want = kiv::crypto::keccak::Keccak256(b);
  auto got = h.Hash();
  return got && std::equal(want.begin(), want.end(), got->begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);

  if (auto h = core::types::DecodeHeader(in)) {
    auto raw = h->RawRLP();
    if (!std::equal(raw.begin(), raw.end(), in.begin(), in.end()) || !hashesAs(*h, in)) {
      __builtin_trap();
    }
    auto enc = rlp::EncodeToBytes(*h);
    if (!enc) __builtin_trap();
    auto again = core::types::DecodeHeader(*enc);
    if (!again || !hashesAs(*again, *enc)) __builtin_trap();

    if (fitsJSON(*h)) {
      auto json = h->MarshalJSON();
      if (!json) __builtin_trap();
      Header same = *h;
      if (!same.UnmarshalJSON(*json) || !(same == *h) || !hashesAs(same, in)) __builtin_trap();
      Header fresh;
      if (!fresh.UnmarshalJSON(*json) || !(fresh == *h)) __builtin_trap();
    }
  }

  std::vector<Header> list;
  (void)rlp::DecodeBytes(in, &list);
  Unsized src(in);
  Header one;
  (void)rlp::Decode(src, &one);

  Header fromText;
  (void)fromText.UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
