// Stream: one decoding position over one input. Every decoder reads through
// it; it checks each declared size against the open list and the input limit
// before anything of that size is read.
#ifndef KIV_ETHDATA_RLP_STREAM_H_
#define KIV_ETHDATA_RLP_STREAM_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "errors/error.h"
#include "ethdata/rlp/errors.h"
#include "ethdata/rlp/io.h"
#include "ethdata/rlp/kind.h"
#include "ethdata/rlp/type.h"
#include "math/uint256/uint256.h"

namespace kiv::ethdata::rlp {

// Lists may nest this deep; one more level gives ErrTooDeep.
inline constexpr size_t MaxDepth = 1024;

struct KindSize {
  rlp::Kind kind;
  uint64_t size;  // content size
};

class Stream {
 public:
  // An empty stream; Reset binds it to input.
  Stream() = default;
  Stream(Reader& r, uint64_t inputLimit) { Reset(r, inputLimit); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Binds the stream to r. With inputLimit 0 an in-memory source's unread
  // length is the limit; other sources are unlimited.
  void Reset(Reader& r, uint64_t inputLimit);

  // The kind and content size of the next value, without consuming it.
  Result<KindSize> Kind();
  // Enters the next value, which must be a list; returns its content size.
  Result<uint64_t> List();
  // Leaves the innermost list, which must be fully read.
  Result<void> ListEnd();
  // Whether the innermost open list has unread content.
  bool MoreDataInList();

  Result<std::vector<uint8_t>> Bytes();
  // Reads a string of exactly b.size() bytes into b.
  Result<void> ReadBytes(std::span<uint8_t> b);
  // The next value's complete encoding, head included.
  Result<std::vector<uint8_t>> Raw();
  Result<bool> Bool();
  Result<uint64_t> Uint64() { return uint(64); }
  Result<uint32_t> Uint32();
  Result<uint16_t> Uint16();
  Result<uint8_t> Uint8();
  Result<mpz_class> BigInt();
  Result<void> ReadUint256(math::uint256::Int& dst);

  // Decodes the next value into *target.
  template <class T>
  Result<void> Decode(T* target) {
    if (target == nullptr) return Fail(errDecodeIntoNil);
    return Decode(target, TypeOf<T>());
  }
  Result<void> Decode(void* target, const Type& type);

  // Unsigned integer of at most maxbits bits, canonical.
  Result<uint64_t> uint(int maxbits);
  // A non-negative big integer, canonical, of any length.
  Result<void> decodeBigInt(mpz_class& dst);

 private:
  friend struct StreamAccess;

  Result<void> willRead(uint64_t n);
  Result<uint8_t> readByte();
  Result<void> readFull(std::span<uint8_t> buf);
  // Appends `size` content bytes to out; from a source without a limit they
  // are read in growing chunks, so that a declared size alone never makes a
  // large allocation.
  Result<void> readContent(std::vector<uint8_t>& out, uint64_t size);
  Result<uint64_t> readUint(int n);
  // Bytes into out, reusing its storage.
  Result<void> bytesInto(std::vector<uint8_t>& out);
  Result<KindSize> readKind();
  // Whether a list is open, and its unread content.
  std::pair<bool, uint64_t> listLimit() const;

  ByteReader* r_ = nullptr;
  std::unique_ptr<BufferedReader> buffered_;
  uint64_t remaining_ = 0;
  uint64_t size_ = 0;
  std::optional<Error> kinderr_;
  std::vector<uint64_t> stack_;
  std::array<uint8_t, 32> uintbuf_{};
  int8_t kind_ = -1;
  uint8_t byteval_ = 0;
  bool limited_ = false;
};

// Idle streams, shared by the process; a stream taken here is Reset by the
// taker. Put drops what it does not keep.
std::unique_ptr<Stream> GetStream();
void PutStream(std::unique_ptr<Stream> s);

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_STREAM_H_
