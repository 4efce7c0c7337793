/*
 * Turns a plaintext stream into separately authenticated chunks and back. Writer and reader step
 * the nonce in the same way, so a chunk out of its place fails to open. Write collects input for
 * sealAndWrite, and Close must follow to seal the final chunk, without which a reader reports an
 * unexpected end. Read hands out leftover plaintext first and then calls readChunk for more. On
 * both sides err_ keeps the first failure or the end of the stream, and no chunk is processed once
 * it is set.
 */
#include "age/internal/stream/stream.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

namespace kiv::age::internal::stream {

namespace {

using crypto::chacha20poly1305::Aead;

// Adds one to the 88-bit counter in bytes 0 to 10.
Result<void> incNonce(std::array<uint8_t, 12>& nonce) {
  // Carries from byte 10 towards byte 0: a counter ending in 0x00 0xFF goes on to 0x01 0x00. Byte
  // 11 holds the last-chunk flag and is left alone.
  for (int i = 10; i >= 0; --i) {
    if (++nonce[i] != 0) return {};
  }
  return Fail(Error::New("stream: chunk counter wrapped around"));
}

}  // namespace

EncryptWriter::EncryptWriter(Aead a, Writer& dst)
    : a_(std::move(a)), dst_(dst), buf_(encChunkSize) {}

Result<std::unique_ptr<EncryptWriter>> NewEncryptWriter(std::span<const uint8_t> key, Writer& dst) {
  auto a = Aead::New(key);
  if (!a) return Fail(a.error());
  return std::unique_ptr<EncryptWriter>(new EncryptWriter(std::move(*a), dst));
}

Result<void> EncryptWriter::sealAndWrite(const uint8_t* plaintext, size_t n, bool last) {
  // readChunk takes anything shorter than encChunkSize as the last chunk, so a short one may go
  // out only from Close.
  if (!last && n != ChunkSize) {
    return Fail(Error::New("stream: internal error: flush called with partial chunk"));
  }
  if (last) nonce_[11] = lastChunkFlag;
  a_.Seal(buf_.data(), nonce_, {plaintext, n});
  auto w = dst_.Write(std::span(buf_).first(n + crypto::chacha20poly1305::Overhead));
  n_ = 0;
  if (!w) return Fail(w.error());
  return incNonce(nonce_);
}

Result<size_t> EncryptWriter::Write(std::span<const uint8_t> p) {
  if (err_) return Fail(*err_);
  const size_t total = p.size();
  while (!p.empty()) {
    // Exactly ChunkSize bytes are not enough here: they may be the end of the plaintext and need
    // the last flag, so they go into the buffer.
    if (n_ == 0 && p.size() > ChunkSize) {
      // A whole chunk with more input behind it: seal it straight from the
      // input instead of copying it into the buffer first.
      if (auto r = sealAndWrite(p.data(), ChunkSize, false); !r) {
        err_ = r.error();
        return Fail(*err_);
      }
      p = p.subspan(ChunkSize);
      continue;
    }
    // k is 0 when an earlier call left the buffer full; the seal below then makes room and the
    // loop goes on with the same input.
    const size_t k = std::min(ChunkSize - n_, p.size());
    std::memcpy(buf_.data() + n_, p.data(), k);
    n_ += k;
    p = p.subspan(k);
    if (n_ == ChunkSize && !p.empty()) {
      if (auto r = sealAndWrite(buf_.data(), n_, false); !r) {
        err_ = r.error();
        return Fail(*err_);
      }
    }
  }
  return total;
}

Result<void> EncryptWriter::Close() {
  if (err_) return Fail(*err_);
  auto r = sealAndWrite(buf_.data(), n_, true);
  OPENSSL_cleanse(buf_.data(), buf_.size());
  err_ = r ? Error(ErrClosed) : r.error();
  return r;
}

DecryptReader::DecryptReader(Aead a, Reader& src)
    : a_(std::move(a)), src_(src), span_(dynamic_cast<format::SpanReader*>(&src)) {
  if (span_ == nullptr) buf_.resize(encChunkSize);
}

Result<std::unique_ptr<DecryptReader>> NewDecryptReader(std::span<const uint8_t> key, Reader& src) {
  auto a = Aead::New(key);
  if (!a) return Fail(a.error());
  return std::unique_ptr<DecryptReader>(new DecryptReader(std::move(*a), src));
}

Result<std::unique_ptr<DecryptReader>> NewDecryptReader(std::span<const uint8_t> key,
                                                        std::unique_ptr<Reader> src) {
  // The reader keeps a reference to *src, which stays valid because moving the pointer does not
  // move the object.
  auto r = NewDecryptReader(key, *src);
  if (r) (*r)->owned_ = std::move(src);
  return r;
}

Result<size_t> DecryptReader::Read(std::span<uint8_t> p) {
  // Comes before the check of err_, because the last chunk sets err_ while part of its plaintext
  // may still wait here: 200 bytes read 150 at a time give 150, then 50, then ErrEOF.
  if (!unread_.empty()) {
    const size_t n = std::min(p.size(), unread_.size());
    std::memcpy(p.data(), unread_.data(), n);
    unread_ = unread_.subspan(n);
    return n;
  }
  if (err_) return Fail(*err_);
  if (p.empty()) return 0;

  // A caller's buffer that holds a whole chunk takes the plaintext directly.
  const bool direct = p.size() >= ChunkSize;
  if (!direct && plain_.empty()) plain_.resize(ChunkSize);
  uint8_t* dst = direct ? p.data() : plain_.data();
  bool last = false;
  auto n = readChunk(dst, last);
  if (!n) {
    err_ = n.error();
    return Fail(*err_);
  }
  size_t count = *n;
  if (!direct) {
    count = std::min(p.size(), *n);
    std::memcpy(p.data(), plain_.data(), count);
    unread_ = std::span<const uint8_t>(plain_.data() + count, *n - count);
  }
  // Looks past the last chunk at once, but the outcome waits in err_ for the next call so that
  // this plaintext still gets out.
  if (last) {
    uint8_t one = 0;
    for (;;) {
      auto m = src_.Read({&one, 1});
      if (m && *m == 0) continue;
      if (m) {
        err_ = Error::New("trailing data after end of encrypted file");
      } else if (Is(m.error(), format::ErrEOF)) {
        err_ = Error(format::ErrEOF);
      } else {
        err_ = Errorf("non-EOF error reading after end of encrypted file: {}", m.error());
      }
      break;
    }
  }
  return count;
}

Result<size_t> DecryptReader::readChunk(uint8_t* dst, bool& last) {
  if (!unread_.empty()) {
    return Fail(Error::New("stream: internal error: readChunk called with dirty buffer"));
  }
  std::span<const uint8_t> sealed;
  if (span_ != nullptr) {
    sealed = span_->Next(encChunkSize);
  } else {
    size_t got = 0;
    while (got < buf_.size()) {
      auto n = src_.Read(std::span(buf_).subspan(got));
      if (!n) {
        if (Is(n.error(), format::ErrEOF)) break;
        return Fail(n.error());
      }
      got += *n;
    }
    sealed = std::span<const uint8_t>(buf_.data(), got);
  }
  const size_t got = sealed.size();
  // A last chunk sets err_ in Read, so running dry here means none was seen; even an empty payload
  // has a chunk of 16 bytes.
  if (got == 0) return Fail(format::ErrUnexpectedEOF);
  if (got < encChunkSize) {
    // Tested before the flag goes in, since an all-zero nonce is what marks the first chunk. Only
    // there may the plaintext be empty.
    const bool first = std::all_of(nonce_.begin(), nonce_.end(), [](uint8_t b) { return b == 0; });
    if (!first && got == crypto::chacha20poly1305::Overhead) {
      return Fail(Error::New("last chunk is empty, try a newer release, and please consider reporting this"));
    }
    last = true;
    nonce_[11] = lastChunkFlag;
  }
  auto r = a_.Open(dst, nonce_, sealed);
  if (!r && !last) {
    // A full-length chunk may be the last one.
    last = true;
    nonce_[11] = lastChunkFlag;
    r = a_.Open(dst, nonce_, sealed);
  }
  if (!r) {
    return Fail(Error::New(
        "failed to decrypt and authenticate payload chunk, file may be corrupted or tampered with"));
  }
  if (auto inc = incNonce(nonce_); !inc) return Fail(inc.error());
  return got - crypto::chacha20poly1305::Overhead;
}

}  // namespace kiv::age::internal::stream
