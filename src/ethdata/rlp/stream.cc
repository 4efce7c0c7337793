/*
 * Decodes RLP from a reader one value at a time, with at most one head read ahead. Kind reads that
 * head and caches it in kind_, size_ and byteval_; the typed readers call Kind, check what it
 * gives, then take the content through readFull, readContent or readUint. Those charge their bytes
 * in willRead, against the innermost list in stack_ and against remaining_ when a limit is set.
 * List and ListEnd must bracket the reading of a list's elements. A pool at the end keeps idle
 * streams.
 */
#include "ethdata/rlp/stream.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "ethdata/rlp/raw.h"

namespace kiv::ethdata::rlp {
namespace {

// First chunk of a read from a source without a limit; later chunks double.
constexpr size_t kFirstChunk = 64 * 1024;


}  // namespace

// An explicit limit wins over the length the source reports. A source without single-byte reads is
// wrapped in a BufferedReader, which may take more from it than the decoded values need. The
// stream keeps only a pointer to r, so r must outlive the decoding.
void Stream::Reset(Reader& r, uint64_t inputLimit) {
  if (inputLimit > 0) {
    remaining_ = inputLimit;
    limited_ = true;
  } else if (auto n = r.Len()) {
    remaining_ = *n;
    limited_ = true;
  } else {
    remaining_ = 0;
    limited_ = false;
  }
  if (auto* br = dynamic_cast<ByteReader*>(&r)) {
    r_ = br;
  } else {
    if (buffered_) {
      buffered_->Reset(r);
    } else {
      buffered_ = std::make_unique<BufferedReader>(r);
    }
    r_ = buffered_.get();
  }
  // The previous use may have stopped inside a list or on a cached error, so all of that state
  // goes.
  stack_.clear();
  size_ = 0;
  kind_ = -1;
  kinderr_.reset();
  byteval_ = 0;
  uintbuf_.fill(0);
}

Result<void> Stream::willRead(uint64_t n) {
  // Marks the cached head as consumed, even when n is 0 or the charge fails.
  kind_ = -1;
  if (!stack_.empty()) {
    if (n > stack_.back()) return Fail(ErrElemTooLarge);
    stack_.back() -= n;
  }
  if (limited_) {
    if (n > remaining_) return Fail(ErrValueTooLarge);
    remaining_ -= n;
  }
  return {};
}

Result<uint8_t> Stream::readByte() {
  if (auto w = willRead(1); !w) return Fail(w.error());
  // A stream that was never bound acts like input that has ended.
  if (r_ == nullptr) return Fail(ErrUnexpectedEOF);
  auto b = r_->ReadByte();
  if (!b && b.error().Is(ErrEOF)) return Fail(ErrUnexpectedEOF);
  return b;
}

// Charges the whole length once, then gathers short reads. The loop relies on the Reader rule that
// a successful read gives at least one byte. Input that ends here ends inside a value, hence
// ErrUnexpectedEOF.
Result<void> Stream::readFull(std::span<uint8_t> buf) {
  if (auto w = willRead(buf.size()); !w) return w;
  size_t n = 0;
  while (n < buf.size()) {
    if (r_ == nullptr) return Fail(ErrUnexpectedEOF);
    auto got = r_->Read(buf.subspan(n));
    if (!got) {
      if (got.error().Is(ErrEOF)) return Fail(ErrUnexpectedEOF);
      return Fail(got.error());
    }
    n += *got;
  }
  return {};
}

Result<void> Stream::readContent(std::vector<uint8_t>& out, uint64_t size) {
  // out may already hold bytes, such as the head in Raw, so sizes are counted from here.
  size_t base = out.size();
  if (limited_) {
    // The size was checked against the input limit by Kind.
    out.resize(base + size);
    return readFull(std::span(out).subspan(base));
  }
  if (size == 0) return willRead(0);  // still consumes the head
  uint64_t left = size;
  size_t chunk = kFirstChunk;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk));
    size_t at = out.size();
    out.resize(at + n);
    if (auto r = readFull(std::span(out).subspan(at)); !r) return r;
    left -= n;
    // Content of 300 KiB is read as 64, 64, 128 and 44 KiB, so out grows only after the earlier
    // bytes have arrived.
    chunk = std::max(chunk, out.size() - base);
  }
  return {};
}

// Takes n from 0 to 8. A single byte is not checked for zero here; the callers refuse it through
// their own minimum, 56 for sizes and 128 for integers.
Result<uint64_t> Stream::readUint(int n) {
  if (n == 0) {
    kind_ = -1;
    return 0;
  }
  if (n == 1) return readByte();
  uintbuf_.fill(0);
  // Right-aligns the bytes: for n = 2, 04 00 lands in the last two of eight places and the loop
  // below yields 1024.
  auto dst = std::span(uintbuf_).subspan(8 - static_cast<size_t>(n), static_cast<size_t>(n));
  if (auto r = readFull(dst); !r) return Fail(r.error());
  if (dst[0] == 0) return Fail(ErrCanonSize);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | uintbuf_[i];
  return v;
}

Result<KindSize> Stream::readKind() {
  auto b = readByte();
  if (!b) {
    // Applies to the first byte only; input that ends within the size bytes remains an error.
    if (stack_.empty() &&
        (b.error().Is(ErrUnexpectedEOF) || b.error().Is(ErrValueTooLarge))) {
      // At top level a missing head is the clean end of a sequence of values.
      return Fail(ErrEOF);
    }
    return Fail(b.error());
  }
  byteval_ = 0;
  uint8_t c = *b;
  if (c < 0x80) {
    byteval_ = c;
    return KindSize{rlp::Kind::Byte, 0};
  }
  if (c < 0xB8) return KindSize{rlp::Kind::String, uint64_t{c} - 0x80};
  if (c < 0xC0) {
    // B8 38 gives one size byte and size 56. B8 37 is refused, as 55 fits the short form.
    auto s = readUint(c - 0xB7);
    if (s && *s < 56) return Fail(ErrCanonSize);
    if (!s) return Fail(s.error());
    return KindSize{rlp::Kind::String, *s};
  }
  if (c < 0xF8) return KindSize{rlp::Kind::List, uint64_t{c} - 0xC0};
  auto s = readUint(c - 0xF7);
  if (s && *s < 56) return Fail(ErrCanonSize);
  if (!s) return Fail(s.error());
  return KindSize{rlp::Kind::List, *s};
}

// Repeated calls return the same head until a read or List consumes it. The head's own bytes are
// already charged when its size is compared, so both limits count just what follows it.
Result<KindSize> Stream::Kind() {
  if (kind_ >= 0) {
    if (kinderr_) return Fail(*kinderr_);
    return KindSize{static_cast<rlp::Kind>(kind_), size_};
  }
  // Without this test, willRead would report the end of a list as ErrElemTooLarge.
  if (!stack_.empty() && stack_.back() == 0) return Fail(EOL);
  auto h = readKind();
  if (h) {
    kind_ = static_cast<int8_t>(h->kind);
    size_ = h->size;
    kinderr_.reset();
    if (!stack_.empty() && size_ > stack_.back()) {
      kinderr_ = Error(ErrElemTooLarge);
    } else if (limited_ && size_ > remaining_) {
      kinderr_ = Error(ErrValueTooLarge);
    }
  } else {
    // The failed head stays cached until a read clears it.
    kind_ = static_cast<int8_t>(rlp::Kind::Byte);
    size_ = 0;
    kinderr_ = h.error();
  }
  if (kinderr_) return Fail(*kinderr_);
  return KindSize{static_cast<rlp::Kind>(kind_), size_};
}

// Charges the list's whole content to its parent on entry. With C4 C2 01 02 03, stack_ is 4 after
// the outer List, 3 after the inner head, and 1, 2 after the inner List. remaining_ is untouched,
// as it falls when the bytes are actually read.
Result<uint64_t> Stream::List() {
  auto k = Kind();
  if (!k) return Fail(k.error());
  if (k->kind != rlp::Kind::List) return Fail(ErrExpectedList);
  if (stack_.size() >= MaxDepth) return Fail(ErrTooDeep);
  // Kind has checked that the size fits, so this cannot wrap.
  if (!stack_.empty()) stack_.back() -= k->size;
  stack_.push_back(k->size);
  kind_ = -1;
  size_ = 0;
  return k->size;
}

Result<void> Stream::ListEnd() {
  if (stack_.empty()) return Fail(errNotInList);
  if (stack_.back() != 0) return Fail(errNotAtEOL);
  // The parent paid for this list on entry, so popping is enough.
  stack_.pop_back();
  kind_ = -1;
  size_ = 0;
  return {};
}

std::pair<bool, uint64_t> Stream::listLimit() const {
  if (stack_.empty()) return {false, 0};
  return {true, stack_.back()};
}

// Also false when no list is open.
bool Stream::MoreDataInList() { return listLimit().second > 0; }

Result<void> Stream::bytesInto(std::vector<uint8_t>& out) {
  auto k = Kind();
  if (!k) return Fail(k.error());
  switch (k->kind) {
    case rlp::Kind::Byte:
      kind_ = -1;
      out.assign(1, byteval_);
      return {};
    case rlp::Kind::String:
      out.clear();
      if (auto r = readContent(out, k->size); !r) return r;
      // 81 05 is refused because 05 alone encodes the same byte.
      if (out.size() == 1 && out[0] < 0x80) return Fail(ErrCanonSize);
      return {};
    default:
      return Fail(ErrExpectedString);
  }
}

Result<std::vector<uint8_t>> Stream::Bytes() {
  std::vector<uint8_t> b;
  if (auto r = bytesInto(b); !r) return Fail(r.error());
  return b;
}

// A wrong size or kind is found before any content is read and leaves the head cached, so the
// value can still be read another way.
Result<void> Stream::ReadBytes(std::span<uint8_t> b) {
  auto k = Kind();
  if (!k) return Fail(k.error());
  switch (k->kind) {
    case rlp::Kind::Byte:
      if (b.size() != 1) return Fail(Errorf("input value has wrong size 1, want {}", b.size()));
      b[0] = byteval_;
      kind_ = -1;
      return {};
    case rlp::Kind::String:
      if (k->size != b.size()) {
        return Fail(Errorf("input value has wrong size {}, want {}", k->size, b.size()));
      }
      if (auto r = readFull(b); !r) return r;
      if (b.size() == 1 && b[0] < 0x80) return Fail(ErrCanonSize);
      return {};
    default:
      return Fail(ErrExpectedString);
  }
}

Result<std::vector<uint8_t>> Stream::Raw() {
  auto k = Kind();
  if (!k) return Fail(k.error());
  if (k->kind == rlp::Kind::Byte) {
    kind_ = -1;
    return std::vector<uint8_t>{byteval_};
  }
  // The head was checked to be canonical, so writing it anew gives the input bytes.
  uint8_t head[9];
  int hn = k->kind == rlp::Kind::List ? puthead(head, 0xC0, 0xF7, k->size)
                                      : puthead(head, 0x80, 0xB7, k->size);
  std::vector<uint8_t> out(head, head + hn);
  if (auto r = readContent(out, k->size); !r) return Fail(r.error());
  return out;
}

Result<uint64_t> Stream::uint(int maxbits) {
  auto k = Kind();
  if (!k) return Fail(k.error());
  switch (k->kind) {
    case rlp::Kind::Byte:
      // Zero as an integer is the empty string, 80, not the byte 00.
      if (byteval_ == 0) return Fail(ErrCanonInt);
      kind_ = -1;
      return byteval_;
    case rlp::Kind::String: {
      // With maxbits 16, 82 04 00 passes and gives 1024, while a three-byte string fails before
      // its content is read.
      if (k->size > static_cast<uint64_t>(maxbits / 8)) return Fail(errUintOverflow);
      auto v = readUint(static_cast<int>(k->size));
      if (!v) {
        // readUint reports a leading zero as a size error; for an integer it is the number that is
        // not canonical.
        if (v.error().Is(ErrCanonSize)) return Fail(ErrCanonInt);
        return v;
      }
      // Catches one-byte strings such as 81 7F. Longer ones have no leading zero and are at least
      // 256.
      if (k->size > 0 && *v < 128) return Fail(ErrCanonSize);
      return v;
    }
    default:
      return Fail(ErrExpectedString);
  }
}

// 80 is false and 01 is true; other integers that fit eight bits are errors.
Result<bool> Stream::Bool() {
  auto v = uint(8);
  if (!v) return Fail(v.error());
  if (*v == 0) return false;
  if (*v == 1) return true;
  return Fail(Errorf("rlp: invalid boolean value: {}", *v));
}

Result<uint32_t> Stream::Uint32() {
  auto v = uint(32);
  if (!v) return Fail(v.error());
  // uint(32) admits at most four bytes, so the cast loses nothing.
  return static_cast<uint32_t>(*v);
}

Result<uint16_t> Stream::Uint16() {
  auto v = uint(16);
  if (!v) return Fail(v.error());
  return static_cast<uint16_t>(*v);
}

Result<uint8_t> Stream::Uint8() {
  auto v = uint(8);
  if (!v) return Fail(v.error());
  return static_cast<uint8_t>(*v);
}

// Collects the big-endian bytes in uintbuf_ when they fit its 32 bytes, and in a vector otherwise.
// dst is written only after every check has passed.
Result<void> Stream::decodeBigInt(mpz_class& dst) {
  auto k = Kind();
  if (!k) return Fail(k.error());
  if (k->kind == rlp::Kind::List) return Fail(ErrExpectedString);
  std::vector<uint8_t> big;
  std::span<const uint8_t> buf;
  if (k->kind == rlp::Kind::Byte) {
    uintbuf_[0] = byteval_;
    buf = std::span(uintbuf_).first(1);
    kind_ = -1;
  } else if (k->size == 0) {
    // No content is read for an empty string, so the head is consumed by hand; buf stays empty and
    // means zero.
    kind_ = -1;
  } else if (k->size <= uintbuf_.size()) {
    auto dst = std::span(uintbuf_).first(static_cast<size_t>(k->size));
    if (auto r = readFull(dst); !r) return r;
    if (k->size == 1 && dst[0] < 0x80) return Fail(ErrCanonSize);
    buf = dst;
  } else {
    if (auto r = readContent(big, k->size); !r) return r;
    buf = big;
  }
  if (!buf.empty() && buf[0] == 0) return Fail(ErrCanonInt);
  if (buf.empty()) {
    dst = 0;
  } else {
    // Most significant byte first, in one-byte words with no unused bits.
    mpz_import(dst.get_mpz_t(), buf.size(), 1, 1, 1, 0, buf.data());
  }
  return {};
}

Result<mpz_class> Stream::BigInt() {
  mpz_class v;
  if (auto r = decodeBigInt(v); !r) return Fail(r.error());
  return v;
}

Result<void> Stream::ReadUint256(math::uint256::Int& dst) {
  auto k = Kind();
  if (!k) return Fail(k.error());
  std::span<const uint8_t> buf;
  switch (k->kind) {
    case rlp::Kind::Byte:
      uintbuf_[0] = byteval_;
      buf = std::span(uintbuf_).first(1);
      kind_ = -1;
      break;
    case rlp::Kind::String: {
      // Refused before reading, which also keeps the span below within the 32 bytes of uintbuf_.
      if (k->size > 32) return Fail(errUint256Large);
      if (k->size == 0) {
        kind_ = -1;
        break;
      }
      auto b = std::span(uintbuf_).first(static_cast<size_t>(k->size));
      if (auto r = readFull(b); !r) return r;
      if (k->size == 1 && b[0] < 0x80) return Fail(ErrCanonSize);
      buf = b;
      break;
    }
    default:
      return Fail(ErrExpectedString);
  }
  if (!buf.empty() && buf[0] == 0) return Fail(ErrCanonInt);
  dst = math::uint256::Int::FromBytes(buf);
  return {};
}

namespace {

// Keeps up to 64 idle streams, so their stacks and read buffers are reused. mu_ guards free_, and
// a new stream is built outside the lock. Streams come back with their old state, which Reset
// clears.
class StreamPool {
 public:
  std::unique_ptr<Stream> Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto s = std::move(free_.back());
        free_.pop_back();
        return s;
      }
    }
    return std::make_unique<Stream>();
  }
  void Put(std::unique_ptr<Stream> s) {
    std::lock_guard lock(mu_);
    if (free_.size() < 64) free_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Stream>> free_;
};

StreamPool& streamPool() {
  static StreamPool* pool = new StreamPool();  // never destroyed: used until exit
  return *pool;
}

}  // namespace

std::unique_ptr<Stream> GetStream() { return streamPool().Get(); }
void PutStream(std::unique_ptr<Stream> s) { streamPool().Put(std::move(s)); }

}  // namespace kiv::ethdata::rlp
