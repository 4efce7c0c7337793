// The age payload: plaintext in chunks of 64 KiB, each sealed with
// ChaCha20-Poly1305 under a nonce of an 88-bit big-endian counter and a
// last-chunk flag. Writer and reader hold one chunk each, so memory stays
// constant whatever the payload's size.
#ifndef KIV_AGE_INTERNAL_STREAM_STREAM_H_
#define KIV_AGE_INTERNAL_STREAM_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "age/internal/format/io.h"
#include "crypto/chacha20poly1305/chacha20poly1305.h"
#include "errors/error.h"

namespace kiv::age::internal::stream {

using format::Reader;
using format::Writer;

inline constexpr size_t ChunkSize = 64 * 1024;
inline constexpr size_t encChunkSize = ChunkSize + crypto::chacha20poly1305::Overhead;
inline constexpr uint8_t lastChunkFlag = 0x01;

inline constexpr Sentinel ErrClosed{"stream.Writer is already closed"};

class EncryptWriter final : public Writer {
 public:
  // Buffers plaintext; every full chunk with more input behind it is sealed
  // and written. A chunk that fills at the very end of a call stays buffered,
  // so that Close can mark it as the last one. Errors stick.
  Result<size_t> Write(std::span<const uint8_t> p) override;
  // Seals what is buffered (possibly nothing) as the last chunk. Later calls
  // fail with ErrClosed. The destination is not closed.
  Result<void> Close();

 private:
  friend Result<std::unique_ptr<EncryptWriter>> NewEncryptWriter(std::span<const uint8_t> key,
                                                                Writer& dst);
  EncryptWriter(crypto::chacha20poly1305::Aead a, Writer& dst);
  Result<void> sealAndWrite(const uint8_t* plaintext, size_t n, bool last);

  crypto::chacha20poly1305::Aead a_;
  Writer& dst_;
  std::vector<uint8_t> buf_;  // plaintext, then room for the tag
  size_t n_ = 0;
  std::array<uint8_t, 12> nonce_{};
  std::optional<Error> err_;
};

// The cipher's error for a key of another length than 32 bytes.
Result<std::unique_ptr<EncryptWriter>> NewEncryptWriter(std::span<const uint8_t> key, Writer& dst);

class DecryptReader final : public Reader {
 public:
  // Returns decrypted bytes; a call may return 0 bytes and no error (an empty
  // payload). The end of the payload is ErrEOF; a payload that does not
  // authenticate, ends without its last chunk, or has data after it fails,
  // after the plaintext before the fault was returned. Errors stick.
  Result<size_t> Read(std::span<uint8_t> p) override;

 private:
  friend Result<std::unique_ptr<DecryptReader>> NewDecryptReader(std::span<const uint8_t> key,
                                                                std::unique_ptr<Reader> src);
  friend Result<std::unique_ptr<DecryptReader>> NewDecryptReader(std::span<const uint8_t> key,
                                                                Reader& src);
  DecryptReader(crypto::chacha20poly1305::Aead a, Reader& src);
  // Reads and opens the next chunk into dst (ChunkSize bytes of room).
  Result<size_t> readChunk(uint8_t* dst, bool& last);

  crypto::chacha20poly1305::Aead a_;
  std::unique_ptr<Reader> owned_;
  Reader& src_;
  format::SpanReader* span_;  // src_, when its bytes are in memory and read in place
  std::vector<uint8_t> buf_;    // one sealed chunk, when the source is not read in place
  std::vector<uint8_t> plain_;  // its plaintext, made for the first read smaller than a chunk
  std::span<const uint8_t> unread_;
  std::array<uint8_t, 12> nonce_{};
  std::optional<Error> err_;
};

Result<std::unique_ptr<DecryptReader>> NewDecryptReader(std::span<const uint8_t> key, Reader& src);
// Owns its source.
Result<std::unique_ptr<DecryptReader>> NewDecryptReader(std::span<const uint8_t> key,
                                                        std::unique_ptr<Reader> src);

}  // namespace kiv::age::internal::stream

#endif  // KIV_AGE_INTERNAL_STREAM_STREAM_H_
