/*
 * Adds a checksum to a payload and writes both as base58, and reverses this on decoding. Decode
 * allocates a buffer and leaves the work to DecodeInto, which decodes payload and checksum
 * together, then hashes the payload part again to compare. Base58 failures are wrapped in
 * ErrBase58Decoding.
 */
#include "crypto/cb58/cb58.h"

#include <array>
#include <cstring>

#include "crypto/cb58/base58.h"
#include "crypto/hash/hashing.h"

namespace kiv::crypto::cb58 {

namespace {

// Payloads of up to 60 bytes encode from the stack.
constexpr size_t kStackPayload = 60;

}  // namespace

Result<std::string> Encode(std::span<const uint8_t> payload) {
  // Checked before hashing, so an oversized payload is never read.
  if (payload.size() > kMaxPayload) return Fail(errEncodingOverFlow);
  hash::Hash256 sum = hash::ComputeHash256Array(payload);
  std::array<uint8_t, kStackPayload + checksumLen> stack;
  std::vector<uint8_t> heap;
  uint8_t* buf = stack.data();
  if (payload.size() > kStackPayload) {
    heap.resize(payload.size() + checksumLen);
    buf = heap.data();
  }
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!payload.empty()) std::memcpy(buf, payload.data(), payload.size());
  std::memcpy(buf + payload.size(), sum.data() + hash::HashLen - checksumLen, checksumLen);
  return Base58Encode({buf, payload.size() + checksumLen});
}

Result<size_t> DecodeInto(std::string_view s, std::span<uint8_t> out) {
  auto n = Base58DecodeInto(s, out);
  if (!n) return Fail(Errorf("{}: {}", ErrBase58Decoding, n.error()));
  // Without this the subtraction below would wrap. "111" decodes to 3 bytes and stops here; "1111"
  // gives 4, an empty payload with a zero checksum.
  if (*n < checksumLen) return Fail(ErrMissingChecksum);
  const size_t len = *n - checksumLen;
  hash::Hash256 sum = hash::ComputeHash256Array(out.first(len));
  if (std::memcmp(sum.data() + hash::HashLen - checksumLen, out.data() + len, checksumLen) != 0) {
    return Fail(ErrBadChecksum);
  }
  return len;
}

Result<void> CheckDigits(std::string_view s) {
  if (auto d = Base58CheckDigits(s); !d) return Fail(Errorf("{}: {}", ErrBase58Decoding, d.error()));
  return {};
}

Result<std::vector<uint8_t>> Decode(std::string_view s) {
  std::vector<uint8_t> out(s.size());
  auto n = DecodeInto(s, out);
  if (!n) return Fail(n.error());
  // The buffer had one byte per character; this drops the checksum and the unused tail.
  out.resize(*n);
  return out;
}

}  // namespace kiv::crypto::cb58
