// Small helpers shared by the package's tests.
#ifndef KIV_ETHDATA_RLP_TEST_UTIL_H_
#define KIV_ETHDATA_RLP_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ethdata/rlp/io.h"
#include "formatting/hex.h"

namespace kiv::ethdata::rlp::testing {

// Bytes of a hex text (spaces allowed between pairs).
inline std::vector<uint8_t> B(std::string_view hex) {
  std::string clean;
  for (char c : hex) {
    if (c != ' ') clean += c;
  }
  auto b = formatting::HexDecode(clean);
  return b ? *b : std::vector<uint8_t>{};
}

inline std::string H(const std::vector<uint8_t>& b) { return formatting::HexEncode(b); }

// A source that knows nothing of its length and hands out at most `chunk`
// bytes per read, as a socket would.
class TrickleReader final : public Reader {
 public:
  TrickleReader(std::vector<uint8_t> b, size_t chunk) : b_(std::move(b)), chunk_(chunk) {}
  Result<size_t> Read(std::span<uint8_t> p) override {
    if (pos_ == b_.size()) return Fail(ErrEOF);
    size_t n = std::min({p.size(), chunk_, b_.size() - pos_});
    std::copy_n(b_.begin() + static_cast<long>(pos_), n, p.begin());
    pos_ += n;
    return n;
  }
  size_t consumed() const { return pos_; }

 private:
  std::vector<uint8_t> b_;
  size_t chunk_;
  size_t pos_ = 0;
};

// A sink that counts what reaches it.
class CountingWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const uint8_t> p) override {
    out.insert(out.end(), p.begin(), p.end());
    ++writes;
    return p.size();
  }
  std::vector<uint8_t> out;
  int writes = 0;
};

}  // namespace kiv::ethdata::rlp::testing

#endif  // KIV_ETHDATA_RLP_TEST_UTIL_H_
