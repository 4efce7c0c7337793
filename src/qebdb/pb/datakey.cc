/*
 * Encodes a data key as two integers around two length-prefixed byte fields and decodes it in the
 * same order. Data passes through as it is; nothing is enciphered here.
 */
#include "qebdb/pb/datakey.h"

#include <openssl/crypto.h>

#include "qebdb/pb/errors.h"
#include "qebdb/pb/wire.h"

namespace kiv::qebdb::pb {

std::vector<uint8_t> DataKey::Marshal() const {
  std::vector<uint8_t> out(Size());
  (void)MarshalToSizedBuffer(out);
  return out;
}

Result<size_t> DataKey::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return Fail(ErrShortBuffer);
  wire::Writer w(buf.data());
  w.U64(KeyId);
  w.Bytes(Data);
  w.Bytes(Iv);
  w.U64(static_cast<uint64_t>(CreatedAt));
  return n;
}

Result<void> DataKey::Unmarshal(std::span<const uint8_t> data) {
  // 24 is the encoding with both byte fields empty: 8 + 4 + 4 + 8.
  if (data.size() < 24) return Fail(errBufferTooSmall);
  wire::Reader r(data);
  uint64_t created = 0;
  if (!r.U64(KeyId) || !r.Bytes(Data) || !r.Bytes(Iv) || !r.U64(created)) return Fail(errBufferTooSmall);
  CreatedAt = static_cast<int64_t>(created);
  return {};
}

void DataKey::Reset() {
  // The cleanse must come before the assignment, which gives up the buffer.
  if (!Data.empty()) OPENSSL_cleanse(Data.data(), Data.size());
  *this = DataKey{};
}

}  // namespace kiv::qebdb::pb
