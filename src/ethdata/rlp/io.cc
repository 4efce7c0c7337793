/*
 * Implements the in-memory reader and the buffering reader. BufferedReader hands out buf_ from
 * pos_ to end_ and asks its source for more only when the two meet.
 */
#include "ethdata/rlp/io.h"

#include <algorithm>
#include <cstring>

namespace kiv::ethdata::rlp {

Result<size_t> BytesReader::Read(std::span<uint8_t> p) {
  // An empty request succeeds even at the end of input, so it cannot be used to test for ErrEOF.
  if (p.empty()) return 0;
  if (b_.empty()) return Fail(ErrEOF);
  size_t n = std::min(p.size(), b_.size());
  std::memcpy(p.data(), b_.data(), n);
  b_ = b_.subspan(n);
  return n;
}

Result<uint8_t> BytesReader::ReadByte() {
  if (b_.empty()) return Fail(ErrEOF);
  uint8_t c = b_[0];
  b_ = b_.subspan(1);
  return c;
}

void BufferedReader::Reset(Reader& r) {
  r_ = &r;
  pos_ = end_ = 0;
}

Result<void> BufferedReader::Fill() {
  auto n = r_->Read(buf_);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrEOF);  // a source that makes no progress has ended
  // The positions change only on success, so after a failed Fill the buffer still counts as empty.
  pos_ = 0;
  end_ = *n;
  return {};
}

Result<size_t> BufferedReader::Read(std::span<uint8_t> p) {
  if (p.empty()) return 0;
  if (pos_ == end_) {
    // A large read bypasses the buffer.
    if (p.size() >= buf_.size()) return r_->Read(p);
    if (auto f = Fill(); !f) return Fail(f.error());
  }
  // Buffered bytes may give a short read; the caller asks again for the rest.
  size_t n = std::min(p.size(), end_ - pos_);
  std::memcpy(p.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<uint8_t> BufferedReader::ReadByte() {
  if (pos_ == end_) {
    if (auto f = Fill(); !f) return Fail(f.error());
  }
  return buf_[pos_++];
}

}  // namespace kiv::ethdata::rlp
