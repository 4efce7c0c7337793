// b64: base64 with the standard alphabet of RFC 4648, no padding, strict
// (trailing bits of a partial group must be zero).
#ifndef KIV_AGE_INTERNAL_FORMAT_BASE64_H_
#define KIV_AGE_INTERNAL_FORMAT_BASE64_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "age/internal/format/io.h"
#include "errors/error.h"

namespace kiv::age::internal::format {

std::string EncodeToString(std::span<const uint8_t> b);

// Decodes b64 text. Any character outside the alphabet (padding, white
// space and line ends included), a dangling single character and non-zero
// trailing bits fail with "illegal base64 data at input byte N".
Result<std::vector<uint8_t>> DecodeB64(std::string_view s);

// DecodeB64 of a text that holds no LF or carriage return; one that does
// fails with "unexpected newline character".
Result<std::vector<uint8_t>> DecodeString(std::string_view s);

// The length of the b64 text of n bytes.
constexpr size_t EncodedLen(size_t n) { return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }

// A streaming b64 encoder: whole groups go to `dst` as they complete, and
// Close writes the last partial group.
class Base64Encoder {
 public:
  explicit Base64Encoder(Writer& dst) : dst_(dst) {}
  Result<size_t> Write(std::span<const uint8_t> p);
  Result<void> Close();

 private:
  Writer& dst_;
  uint8_t carry_[2] = {};
  size_t ncarry_ = 0;
  std::string out_;
};

}  // namespace kiv::age::internal::format

#endif  // KIV_AGE_INTERNAL_FORMAT_BASE64_H_
