// The encoder's output buffer and EncoderBuffer, the handle that hand-written
// encoders write through. The encoding is made in one pass: list heads are
// not known when a list starts, so they are recorded aside and put in place
// only when the buffer is written out.
#ifndef KIV_ETHDATA_RLP_ENCBUFFER_H_
#define KIV_ETHDATA_RLP_ENCBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "errors/error.h"
#include "ethdata/rlp/io.h"
#include "ethdata/rlp/type.h"
#include "math/uint256/uint256.h"

namespace kiv::ethdata::rlp {

struct listhead {
  size_t offset;  // where the list's content starts in str
  size_t size;    // while open: lhsize at opening; when closed: content size
};

class encBuffer final : public Writer {
 public:
  std::vector<uint8_t> str;  // everything but list heads
  std::vector<listhead> lheads;
  size_t lhsize = 0;  // bytes of the heads of all closed lists
  uint8_t sizebuf[9];

  void reset() {
    str.clear();
    lheads.clear();
    lhsize = 0;
  }
  // The encoded length so far.
  size_t size() const { return str.size() + lhsize; }

  size_t list();
  void listEnd(size_t index);

  Result<size_t> Write(std::span<const uint8_t> b) override {
    str.insert(str.end(), b.begin(), b.end());
    return b.size();
  }
  void writeBool(bool b) { str.push_back(b ? 0x01 : 0x80); }
  void writeUint64(uint64_t i);
  void writeBytes(std::span<const uint8_t> b);
  void writeString(std::string_view s) {
    writeBytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  }
  // i must not be negative.
  void writeBigInt(const mpz_class& i);
  void writeUint256(const math::uint256::Int& z);
  void encodeStringHeader(size_t size);

  // Appends the encoding of the value at v, of type t.
  Result<void> encode(const void* v, const Type& t);
  // Writes the whole encoding, heads in place, to w.
  Result<void> writeTo(Writer& w) const;
  void appendTo(std::vector<uint8_t>& out) const;
};

// Idle buffers, shared by the process; a buffer taken is cleared.
std::unique_ptr<encBuffer> getEncBuffer();
void putEncBuffer(std::unique_ptr<encBuffer> b);

// The buffer behind w when w is an encBuffer or an EncoderBuffer holding one.
encBuffer* encBufferFromWriter(Writer& w);

// A handle for writing an encoding by hand. Made on a sink that is itself an
// encoding in progress (the sink given to EncodeRLP), it is derived: it
// appends to that encoding and its Flush writes nothing. Otherwise it owns a
// pooled buffer and Flush writes the result to the sink (which may be null
// when the result is taken with ToBytes).
class EncoderBuffer final : public Writer {
 public:
  EncoderBuffer() = default;
  explicit EncoderBuffer(Writer* dst) { Reset(dst); }
  EncoderBuffer(EncoderBuffer&& o) noexcept;
  EncoderBuffer& operator=(EncoderBuffer&& o) noexcept;
  ~EncoderBuffer() override;

  void Reset(Writer* dst);
  // Writes the result to the sink (unless derived) and empties the handle.
  Result<void> Flush();

  size_t List() { return buf()->list(); }
  void ListEnd(size_t index) { buf()->listEnd(index); }
  Result<size_t> Write(std::span<const uint8_t> b) override { return buf()->Write(b); }
  void WriteBool(bool b) { buf()->writeBool(b); }
  void WriteBytes(std::span<const uint8_t> b) { buf()->writeBytes(b); }
  void WriteString(std::string_view s) { buf()->writeString(s); }
  // The sign is not checked: callers reject negative values.
  void WriteBigInt(const mpz_class& i) { buf()->writeBigInt(i); }
  void WriteUint64(uint64_t i) { buf()->writeUint64(i); }
  void WriteUint256(const math::uint256::Int& z) { buf()->writeUint256(z); }

  // The encoding so far, heads in place.
  std::vector<uint8_t> ToBytes() const;
  void AppendToBytes(std::vector<uint8_t>& out) const;

  encBuffer* buffer() const { return buf_; }

 private:
  encBuffer* buf() const;

  encBuffer* buf_ = nullptr;
  Writer* dst_ = nullptr;
  bool ownBuffer_ = false;
};

inline EncoderBuffer NewEncoderBuffer(Writer* dst) { return EncoderBuffer(dst); }

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_ENCBUFFER_H_
