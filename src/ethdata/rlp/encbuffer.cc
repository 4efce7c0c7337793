/*
 * Collects an encoding in one pass and joins it with its list heads at the end. Content goes into
 * str while list and listEnd note in lheads where each head belongs and how long its content is;
 * writeOut then merges the two for writeTo and appendTo. EncoderBuffer is a handle that either
 * owns a buffer from the shared pool or borrows one already being written. Lists must be closed,
 * inner before outer, before the output is taken.
 */
#include "ethdata/rlp/encbuffer.h"

#include <cstring>
#include <mutex>

#include "errors/panic.h"
#include "ethdata/rlp/raw.h"
#include "ethdata/rlp/typecache.h"

namespace kiv::ethdata::rlp {

size_t encBuffer::list() {
  // Saves lhsize so that listEnd can tell the heads closed inside this list from those closed
  // before it.
  lheads.push_back(listhead{str.size(), lhsize});
  return lheads.size() - 1;
}

void encBuffer::listEnd(size_t index) {
  listhead& lh = lheads[index];
  // Content is the bytes added to str plus the inner heads closed meanwhile. For [1, [2]] the
  // inner list gives 2 - 1 = 1 and raises lhsize to 1; the outer then gives 2 + 1 - 0 = 3.
  lh.size = size() - lh.offset - lh.size;
  lhsize += lh.size < 56 ? 1 : 1 + static_cast<size_t>(intsize(lh.size));
}

void encBuffer::writeUint64(uint64_t i) {
  if (i == 0) {
    str.push_back(0x80);
  } else if (i < 0x80) {
    str.push_back(static_cast<uint8_t>(i));
  } else {
    // The number goes in from index 1 to leave room for the head: 1024 becomes 82 04 00. Eight
    // bytes plus the head just fill sizebuf.
    int n = putint(sizebuf + 1, i);
    sizebuf[0] = static_cast<uint8_t>(0x80 + n);
    str.insert(str.end(), sizebuf, sizebuf + n + 1);
  }
}

void encBuffer::writeBytes(std::span<const uint8_t> b) {
  // Only bytes up to 7f stand for themselves; a single 80 is written 81 80.
  if (b.size() == 1 && b[0] <= 0x7F) {
    str.push_back(b[0]);
    return;
  }
  encodeStringHeader(b.size());
  str.insert(str.end(), b.begin(), b.end());
}

void encBuffer::encodeStringHeader(size_t size) {
  if (size < 56) {
    str.push_back(static_cast<uint8_t>(0x80 + size));
  } else {
    // From 56 bytes on, the length itself follows the head: 56 gives b8 38.
    int n = putint(sizebuf + 1, size);
    sizebuf[0] = static_cast<uint8_t>(0xB7 + n);
    str.insert(str.end(), sizebuf, sizebuf + n + 1);
  }
}

void encBuffer::writeBigInt(const mpz_class& i) {
  // Zero is set apart because mpz_sizeinbase returns 1 for it. Its export writes no word, so v
  // stays 0 and is encoded as 80.
  size_t bits = sgn(i) == 0 ? 0 : mpz_sizeinbase(i.get_mpz_t(), 2);
  if (bits <= 64) {
    uint64_t v = 0;
    size_t count = 0;
    mpz_export(&v, &count, -1, sizeof(v), 0, 0, i.get_mpz_t());
    writeUint64(v);
    return;
  }
  size_t n = (bits + 7) / 8;
  encodeStringHeader(n);
  size_t at = str.size();
  str.resize(at + n);
  size_t count = 0;
  // Most significant byte first. The size n is exact, so no leading zero appears: 2^64 has 65 bits
  // and takes 9 bytes.
  mpz_export(str.data() + at, &count, 1, 1, 1, 0, i.get_mpz_t());
}

void encBuffer::writeUint256(const math::uint256::Int& z) {
  int bits = z.BitLen();
  if (bits <= 64) {
    writeUint64(z.Uint64());
    return;
  }
  size_t n = static_cast<size_t>((bits + 7) / 8);
  // At most 32 bytes follow, so the one-byte head always suffices.
  str.push_back(static_cast<uint8_t>(0x80 + n));
  size_t at = str.size();
  str.resize(at + n);
  z.PutBytes(std::span(str).subspan(at, n));
}

Result<void> encBuffer::encode(const void* v, const Type& t) {
  return runWriter(info(t), v, *this);
}

namespace {

// Calls emit with the pieces of the output in order: content runs and heads.
template <class Emit>
Result<void> writeOut(const encBuffer& b, Emit emit) {
  uint8_t head[9];
  size_t pos = 0;
  // Heads were recorded as lists opened, so offsets never go down, and an outer list precedes an
  // inner one at the same offset. Content 01 02 with heads (0, 3) and (1, 1) comes out as c3 01 c1
  // 02.
  for (const listhead& lh : b.lheads) {
    if (lh.offset > pos) {
      if (auto r = emit(std::span(b.str).subspan(pos, lh.offset - pos)); !r) return r;
      pos = lh.offset;
    }
    int n = puthead(head, 0xC0, 0xF7, lh.size);
    if (auto r = emit(std::span<const uint8_t>(head, static_cast<size_t>(n))); !r) return r;
  }
  if (pos < b.str.size()) return emit(std::span(b.str).subspan(pos));
  return {};
}

}  // namespace

Result<void> encBuffer::writeTo(Writer& w) const {
  return writeOut(*this, [&](std::span<const uint8_t> p) -> Result<void> {
    auto n = w.Write(p);
    if (!n) return Fail(n.error());
    return {};
  });
}

void encBuffer::appendTo(std::vector<uint8_t>& out) const {
  out.reserve(out.size() + size());
  (void)writeOut(*this, [&](std::span<const uint8_t> p) -> Result<void> {
    out.insert(out.end(), p.begin(), p.end());
    return {};
  });
}

namespace {

class BufferPool {
 public:
  std::unique_ptr<encBuffer> Get() {
    std::unique_ptr<encBuffer> b;
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        b = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!b) return std::make_unique<encBuffer>();
    // Cleared on the way out and outside the lock; the vectors keep their capacity, which is what
    // pooling saves.
    b->reset();
    return b;
  }
  void Put(std::unique_ptr<encBuffer> b) {
    // A buffer grown by one huge value is not kept.
    if (b->str.capacity() > (4u << 20)) return;
    std::lock_guard lock(mu_);
    // Beyond 64 idle buffers, the one handed in is freed.
    if (free_.size() < 64) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<encBuffer>> free_;
};

BufferPool& bufferPool() {
  static BufferPool* pool = new BufferPool();  // never destroyed: used until exit
  return *pool;
}

}  // namespace

std::unique_ptr<encBuffer> getEncBuffer() { return bufferPool().Get(); }
void putEncBuffer(std::unique_ptr<encBuffer> b) { bufferPool().Put(std::move(b)); }

encBuffer* encBufferFromWriter(Writer& w) {
  if (auto* b = dynamic_cast<encBuffer*>(&w)) return b;
  if (auto* e = dynamic_cast<EncoderBuffer*>(&w)) return e->buffer();
  return nullptr;
}

EncoderBuffer::EncoderBuffer(EncoderBuffer&& o) noexcept
    : buf_(o.buf_), dst_(o.dst_), ownBuffer_(o.ownBuffer_) {
  // The source gives up its claim, or both handles would return the same buffer to the pool.
  o.buf_ = nullptr;
  o.dst_ = nullptr;
  o.ownBuffer_ = false;
}

EncoderBuffer& EncoderBuffer::operator=(EncoderBuffer&& o) noexcept {
  if (this != &o) {
    if (ownBuffer_) putEncBuffer(std::unique_ptr<encBuffer>(buf_));
    buf_ = o.buf_;
    dst_ = o.dst_;
    ownBuffer_ = o.ownBuffer_;
    o.buf_ = nullptr;
    o.dst_ = nullptr;
    o.ownBuffer_ = false;
  }
  return *this;
}

EncoderBuffer::~EncoderBuffer() {
  // Nothing is flushed here: output not yet written to the sink is lost.
  if (ownBuffer_) putEncBuffer(std::unique_ptr<encBuffer>(buf_));
}

void EncoderBuffer::Reset(Writer* dst) {
  // A derived handle must be flushed before it can be reset.
  if (buf_ != nullptr && !ownBuffer_) Panic("can't Reset derived EncoderBuffer");
  if (dst != nullptr) {
    if (encBuffer* outer = encBufferFromWriter(*dst); outer != nullptr) {
      if (ownBuffer_) putEncBuffer(std::unique_ptr<encBuffer>(buf_));
      // The outer buffer is not cleared, since it already holds the encoding this handle will add
      // to.
      buf_ = outer;
      dst_ = nullptr;
      ownBuffer_ = false;
      return;
    }
  }
  if (buf_ == nullptr) {
    buf_ = getEncBuffer().release();
    ownBuffer_ = true;
  }
  buf_->reset();
  dst_ = dst;
}

Result<void> EncoderBuffer::Flush() {
  Result<void> r;
  if (dst_ != nullptr && buf_ != nullptr) r = buf_->writeTo(*dst_);
  // The handle is emptied even when writing failed, so take ToBytes before Flush. A derived handle
  // has no sink and only lets go of the outer buffer.
  if (ownBuffer_) putEncBuffer(std::unique_ptr<encBuffer>(buf_));
  buf_ = nullptr;
  dst_ = nullptr;
  ownBuffer_ = false;
  return r;
}

encBuffer* EncoderBuffer::buf() const {
  if (buf_ == nullptr) Panic("rlp: use of an empty EncoderBuffer");
  return buf_;
}

std::vector<uint8_t> EncoderBuffer::ToBytes() const {
  std::vector<uint8_t> out;
  buf()->appendTo(out);
  return out;
}

void EncoderBuffer::AppendToBytes(std::vector<uint8_t>& out) const { buf()->appendTo(out); }

}  // namespace kiv::ethdata::rlp
