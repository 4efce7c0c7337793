/*
 * Writes and reads the 12-byte checksum trailer at fixed offsets, the algorithm at 0 and the sum
 * at 4; it neither computes nor compares the sum.
 */
#include "qebdb/pb/checksum.h"

#include "qebdb/pb/errors.h"
#include "qebdb/pb/wire.h"

namespace kiv::qebdb::pb {

std::vector<uint8_t> Checksum::Marshal() const {
  std::vector<uint8_t> out(kSize);
  (void)MarshalToSizedBuffer(out);
  return out;
}

Result<size_t> Checksum::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  if (buf.size() < kSize) return Fail(ErrShortBuffer);
  wire::PutU32(buf.data(), Algo);
  wire::PutU64(buf.data() + 4, Sum);
  return kSize;
}

Result<void> Checksum::Unmarshal(std::span<const uint8_t> data) {
  if (data.size() < kSize) return Fail(errBufferTooSmall);
  // The enum has a fixed 32-bit base, so a number without an enumerator is kept as read.
  Algo = static_cast<Checksum_Algorithm>(wire::GetU32(data.data()));
  Sum = wire::GetU64(data.data() + 4);
  return {};
}

}  // namespace kiv::qebdb::pb
