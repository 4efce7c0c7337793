/*
 * Implements the byte readers and writers that headers and payloads pass through. BufferedReader
 * keeps its unread bytes between start_ and end_; Fill adds to them, and Read, Peek and ReadLine
 * serve from them. Bytes count as consumed when they are handed out or scanned into a line, not
 * when they are read ahead, and a source error is kept and returned again once more input is
 * needed.
 */
#include "age/internal/format/io.h"

#include <algorithm>
#include <cstring>

namespace kiv::age::internal::format {

Result<void> ReadFull(Reader& r, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    auto n = r.Read(p.subspan(got));
    if (!n) {
      if (got > 0 && Is(n.error(), ErrEOF)) return Fail(ErrUnexpectedEOF);
      return Fail(n.error());
    }
    got += *n;
  }
  return {};
}

Result<size_t> SpanReader::Read(std::span<uint8_t> p) {
  // Zero bytes for an empty request is not the end of input, even when nothing remains.
  if (p.empty()) return 0;
  if (b_.empty()) return Fail(ErrEOF);
  const size_t n = std::min(p.size(), b_.size());
  std::memcpy(p.data(), b_.data(), n);
  b_ = b_.subspan(n);
  return n;
}

std::span<const uint8_t> SpanReader::Next(size_t n) {
  auto out = b_.first(std::min(n, b_.size()));
  b_ = b_.subspan(out.size());
  return out;
}

Result<size_t> VectorWriter::Write(std::span<const uint8_t> p) {
  v_.insert(v_.end(), p.begin(), p.end());
  return p.size();
}

BufferedReader::BufferedReader(Reader& src, size_t size) : src_(&src), buf_(size) {}

// owned_ is declared before src_ and so is set first; `src` is already empty by the time src_ is
// initialised.
BufferedReader::BufferedReader(std::unique_ptr<Reader> src, size_t size)
    : owned_(std::move(src)), src_(owned_.get()), buf_(size) {}

Result<void> BufferedReader::Fill() {
  // Moving the unread bytes to the front frees the tail for the source. Callers make sure the
  // buffer is not full, or the read would ask for zero bytes. Spans from an earlier Peek do not
  // survive this.
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (err_) return Fail(*err_);
  auto n = src_->Read(std::span(buf_).subspan(end_));
  if (!n) {
    err_ = n.error();
    return Fail(*err_);
  }
  end_ += *n;
  return {};
}

Result<size_t> BufferedReader::Read(std::span<uint8_t> p) {
  if (p.empty()) return 0;
  if (Buffered() == 0) {
    if (err_) return Fail(*err_);
    // Bypassing the buffer keeps the byte order only because nothing is buffered here.
    if (p.size() >= buf_.size()) {
      auto n = src_->Read(p);
      if (!n) {
        err_ = n.error();
        return Fail(*err_);
      }
      consumed_ += *n;
      return *n;
    }
    if (auto r = Fill(); !r) return Fail(r.error());
  }
  // May return less than was asked for: with 10 bytes buffered, a request for 100 gets 10.
  const size_t n = std::min(p.size(), Buffered());
  std::memcpy(p.data(), buf_.data() + start_, n);
  start_ += n;
  consumed_ += n;
  return n;
}

Result<std::span<const uint8_t>> BufferedReader::Peek(size_t n) {
  // Without this cap, a larger n could never be satisfied and the loop would not end.
  n = std::min(n, buf_.size());
  while (Buffered() < n) {
    if (auto r = Fill(); !r) return Fail(r.error());
  }
  return std::span<const uint8_t>(buf_.data() + start_, n);
}

Result<std::string> BufferedReader::ReadLine(size_t max, bool rest) {
  std::string line;
  for (;;) {
    const uint8_t* begin = buf_.data() + start_;
    const void* lf = std::memchr(begin, '\n', Buffered());
    const size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - begin) + 1
                           : Buffered();
    const bool too_long = line.size() + take > max;
    // line never grows past max, so the subtraction cannot wrap. With max 5 and "defg" already
    // taken, "h\n" adds one byte and then fails.
    const size_t n = too_long ? max - line.size() : take;
    line.append(reinterpret_cast<const char*>(begin), n);
    start_ += n;
    consumed_ += n;
    if (too_long) return Fail(ErrLineTooLong);
    if (lf) return line;
    if (auto r = Fill(); !r) {
      if (rest && !line.empty() && Is(r.error(), ErrEOF)) return line;
      return Fail(r.error());
    }
  }
}

}  // namespace kiv::age::internal::format
