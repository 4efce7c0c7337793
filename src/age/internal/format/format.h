// The text header of an age file: stanzas, the MAC line, and the parse that
// hands the bytes it read ahead on to the payload.
#ifndef KIV_AGE_INTERNAL_FORMAT_FORMAT_H_
#define KIV_AGE_INTERNAL_FORMAT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "age/internal/format/base64.h"
#include "age/internal/format/io.h"
#include "errors/error.h"

namespace kiv::age::internal::format {

inline constexpr std::string_view Intro = "age-encryption.org/v1\n";
inline constexpr std::string_view stanzaPrefix = "->";
inline constexpr std::string_view footerPrefix = "---";
inline constexpr size_t ColumnsPerLine = 64;
inline constexpr size_t BytesPerLine = ColumnsPerLine / 4 * 3;

// Bounds on what a header may hold, so that a hostile file can neither make
// the reader allocate without limit nor have it try an identity on an
// unbounded number of stanzas before the MAC is checked. Encrypt refuses to
// write a header that exceeds them.
inline constexpr size_t MaxLineSize = 64 * 1024;           // one line, LF included
inline constexpr size_t MaxHeaderSize = 4 * 1024 * 1024;   // version line through the MAC line
inline constexpr size_t MaxStanzas = 1024;

// Marks a header-parse error; see ParseError.
inline constexpr Sentinel ErrParse{"parsing age header"};

// "parsing age header: " and the cause's text; wraps the cause (and ErrParse,
// so that IsParseError finds it through further wraps).
Error ParseError(const Error& cause);
bool IsParseError(const Error& err);

struct Stanza {
  std::string Type;
  std::vector<std::string> Args;
  std::vector<uint8_t> Body;

  // "->", the type and arguments each after one space, LF, the body in b64
  // lines of 64 columns, and the closing short (possibly empty) line.
  Result<void> Marshal(Writer& w) const;
};

struct Header {
  std::vector<Stanza> Recipients;
  std::vector<uint8_t> MAC;

  // The version line, every stanza, and "---": the bytes the MAC covers.
  Result<void> MarshalWithoutMAC(Writer& w) const;
  // MarshalWithoutMAC, a space, the MAC in b64, LF.
  Result<void> Marshal(Writer& w) const;
};

// Writes b64 through line breaking: an LF after every 64 columns, none after
// a last partial line.
class WrappedBase64Encoder {
 public:
  explicit WrappedBase64Encoder(Writer& dst);
  Result<size_t> Write(std::span<const uint8_t> p);
  Result<void> Close();

 private:
  class Sink final : public Writer {
   public:
    explicit Sink(WrappedBase64Encoder& e) : e_(e) {}
    Result<size_t> Write(std::span<const uint8_t> p) override;

   private:
    WrappedBase64Encoder& e_;
  };

  Writer& dst_;
  Sink sink_;
  Base64Encoder enc_;
  int64_t written_ = 0;
  std::vector<uint8_t> buf_;
};

// Reads stanzas one by one; the first error sticks. Lines are bounded by
// MaxLineSize, and all that the reader reads by `limit` bytes of the
// underlying reader's consumption.
class StanzaReader {
 public:
  explicit StanzaReader(BufferedReader& r, uint64_t limit = UINT64_MAX);
  Result<Stanza> ReadStanza();

 private:
  Result<Stanza> read();
  Result<std::string> readLine();

  BufferedReader& r_;
  uint64_t limit_;
  std::optional<Error> err_;
};

inline StanzaReader NewStanzaReader(BufferedReader& r) { return StanzaReader(r); }

struct Parsed {
  Header header;
  // Begins at the first byte after the footer's LF.
  std::unique_ptr<Reader> payload;
};

// Reads a header. When `input` is a BufferedReader of at least 4,096 bytes it
// is read directly and the payload reader reads on from it (it must outlive
// the payload reader); otherwise the input is read through a 4,096-byte
// buffer that the payload reader drains first. For a SpanReader the payload
// reader is a SpanReader over the same memory, from the header's end.
Result<Parsed> Parse(Reader& input);

}  // namespace kiv::age::internal::format

#endif  // KIV_AGE_INTERNAL_FORMAT_FORMAT_H_
