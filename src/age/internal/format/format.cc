/*
 * Turns a Header into the text of an age header and back. Writing goes from Header through its
 * stanzas to WrappedBase64Encoder, whose inner encoder hands its text to a Sink that breaks it
 * into lines. Parse reads the intro, then stanzas until a peek finds the footer, then the MAC, all
 * through one BufferedReader. The consumption count of that reader measures the header against its
 * limit and, for input in memory, is also the offset at which the payload begins.
 */
#include "age/internal/format/format.h"

#include <algorithm>

#include "strconv/quote.h"

namespace kiv::age::internal::format {

namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Result<void> WriteString(Writer& w, std::string_view s) {
  if (auto r = w.Write(Bytes(s)); !r) return Fail(r.error());
  return {};
}

// The line without its LF, split at every single space.
std::vector<std::string_view> SplitFields(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::vector<std::string_view> out;
  // Two spaces in a row leave an empty field: "-> a  b" gives "->", "a", "" and "b", and
  // ValidField then rejects the stanza.
  for (;;) {
    const size_t sp = line.find(' ');
    out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) return out;
    line.remove_prefix(sp + 1);
  }
}

bool ValidField(std::string_view f) {
  if (f.empty()) return false;
  return std::all_of(f.begin(), f.end(), [](char c) {
    const auto u = static_cast<uint8_t>(c);
    return u >= 33 && u <= 126;
  });
}

std::string Q(std::string_view s) { return strconv::Quote(s); }

// Reads one line within the line limit and what is left of `limit` (in the
// reader's consumption). The two limits give their own ParseErrors; any
// other error is the reader's.
Result<std::string> ReadBoundedLine(BufferedReader& r, uint64_t limit) {
  // A plain unsigned subtraction would wrap to a huge allowance once consumption had passed the
  // limit.
  const uint64_t left = limit > r.Consumed() ? limit - r.Consumed() : 0;
  const size_t max = static_cast<size_t>(std::min<uint64_t>(MaxLineSize, left));
  auto line = r.ReadLine(max);
  if (!line && Is(line.error(), ErrLineTooLong)) {
    // A max below MaxLineSize means the header limit was the tighter one: with 100 bytes left, a
    // line of 101 bytes reports the header, not the line.
    if (max < MaxLineSize) return Fail(ParseError(Errorf("header longer than {} bytes", MaxHeaderSize)));
    return Fail(ParseError(Errorf("header line longer than {} bytes", MaxLineSize)));
  }
  return line;
}

bool IsLimitError(const Error& e) { return IsParseError(e); }

// A payload reader over a buffered reader the caller owns.
class BorrowedReader final : public Reader {
 public:
  explicit BorrowedReader(Reader& r) : r_(r) {}
  Result<size_t> Read(std::span<uint8_t> p) override { return r_.Read(p); }

 private:
  Reader& r_;
};

}  // namespace

Error ParseError(const Error& cause) {
  return Error::Wrap("parsing age header: " + std::string(cause.message()), {cause, ErrParse});
}

bool IsParseError(const Error& err) { return Is(err, ErrParse); }

Result<void> Stanza::Marshal(Writer& w) const {
  std::string open(stanzaPrefix);
  open += ' ';
  open += Type;
  for (const auto& a : Args) {
    open += ' ';
    open += a;
  }
  open += '\n';
  if (auto r = WriteString(w, open); !r) return r;
  WrappedBase64Encoder ww(w);
  if (auto r = ww.Write(Body); !r) return Fail(r.error());
  // Close has to come before the final LF, because the encoder may still hold one or two bytes of
  // an unfinished group.
  if (auto r = ww.Close(); !r) return r;
  // This LF ends the body with a short line in both cases. A body of 47 bytes leaves 63 columns
  // open, which it terminates; one of 48 bytes has already got an LF after column 64, so it adds
  // the empty line that read() needs to stop.
  return WriteString(w, "\n");
}

Result<void> Header::MarshalWithoutMAC(Writer& w) const {
  if (auto r = WriteString(w, Intro); !r) return r;
  for (const auto& s : Recipients) {
    if (auto r = s.Marshal(w); !r) return r;
  }
  return WriteString(w, footerPrefix);
}

Result<void> Header::Marshal(Writer& w) const {
  if (auto r = MarshalWithoutMAC(w); !r) return r;
  std::string line = " ";
  line += EncodeToString(MAC);
  line += '\n';
  return WriteString(w, line);
}

// enc_ refers to sink_ and sink_ to this object, so the encoder must stay at its address; a copy
// would still write through the old one.
WrappedBase64Encoder::WrappedBase64Encoder(Writer& dst) : dst_(dst), sink_(*this), enc_(sink_) {}

Result<size_t> WrappedBase64Encoder::Write(std::span<const uint8_t> p) { return enc_.Write(p); }

Result<void> WrappedBase64Encoder::Close() { return enc_.Close(); }

Result<size_t> WrappedBase64Encoder::Sink::Write(std::span<const uint8_t> p) {
  auto& e = e_;
  if (!e.buf_.empty()) return Fail(Error::New("age: internal error: non-empty WrappedBase64Encoder.buf"));
  size_t i = 0;
  while (i < p.size()) {
    // written_ counts b64 characters without LFs and lasts across calls. At 60, ten more
    // characters split into 4, an LF, and 6 on the next line.
    const size_t room = ColumnsPerLine - static_cast<size_t>(e.written_ % ColumnsPerLine);
    const size_t n = std::min(room, p.size() - i);
    e.buf_.insert(e.buf_.end(), p.begin() + static_cast<ptrdiff_t>(i),
                  p.begin() + static_cast<ptrdiff_t>(i + n));
    i += n;
    e.written_ += static_cast<int64_t>(n);
    if (e.written_ % ColumnsPerLine == 0) e.buf_.push_back('\n');
  }
  auto r = e.dst_.Write(e.buf_);
  // Cleared before the result is looked at, so a failed write does not trip the non-empty check
  // above on the next call.
  e.buf_.clear();
  if (!r) return Fail(r.error());
  return p.size();
}

StanzaReader::StanzaReader(BufferedReader& r, uint64_t limit) : r_(r), limit_(limit) {}

Result<Stanza> StanzaReader::ReadStanza() {
  if (err_) return Fail(*err_);
  auto s = read();
  // After a failure the input stands somewhere inside a stanza, so later calls repeat the error
  // and do not parse from there.
  if (!s) err_ = s.error();
  return s;
}

Result<std::string> StanzaReader::readLine() {
  auto line = ReadBoundedLine(r_, limit_);
  // Limit errors pass through unwrapped and keep their own text; the rest say that reading failed.
  if (!line && !IsLimitError(line.error())) {
    return Fail(Errorf("failed to read line: {}", line.error()));
  }
  return line;
}

Result<Stanza> StanzaReader::read() {
  auto line = readLine();
  if (!line) return Fail(line.error());
  if (!line->starts_with(stanzaPrefix)) {
    return Fail(Errorf("malformed stanza opening line: {}", Q(*line)));
  }
  auto fields = SplitFields(*line);
  // "->X25519" passes the prefix test above but is a single field, so it fails here.
  if (fields.size() < 2 || fields[0] != stanzaPrefix) {
    return Fail(Errorf("malformed stanza: {}", Q(*line)));
  }
  for (size_t i = 1; i < fields.size(); ++i) {
    if (!ValidField(fields[i])) return Fail(Errorf("malformed stanza: {}", Q(*line)));
  }
  Stanza s;
  s.Type = std::string(fields[1]);
  for (size_t i = 2; i < fields.size(); ++i) s.Args.emplace_back(fields[i]);

  for (;;) {
    auto body = readLine();
    if (!body) return Fail(body.error());
    std::string_view text = *body;
    if (text.ends_with('\n')) text.remove_suffix(1);
    auto b = DecodeString(text);
    if (!b) {
      // '-' is outside the b64 alphabet, so a footer or a new stanza always lands in this branch.
      // It means that the line before was the opening line or a full body line, with no short line
      // to end the body.
      if (body->starts_with(footerPrefix) || body->starts_with(stanzaPrefix)) {
        return Fail(Errorf(
            "malformed body line {}: stanza ended without a short line\n"
            "note: this might be a file encrypted with an old beta version of the format; decrypt "
            "it with a release that still reads that beta format",
            Q(*body)));
      }
      return Fail(ParseError(Errorf("malformed body line {}: {}", Q(*body), b.error().message())));
    }
    if (b->size() > BytesPerLine) {
      return Fail(ParseError(Errorf("malformed body line {}: too long", Q(*body))));
    }
    s.Body.insert(s.Body.end(), b->begin(), b->end());
    // An empty line decodes to zero bytes and ends the stanza as well.
    if (b->size() < BytesPerLine) return s;
  }
}

Result<Parsed> Parse(Reader& input) {
  constexpr size_t kBufSize = 4096;
  // Bytes in memory: the payload goes on from the same memory, so that the
  // payload reader can take its chunks in place.
  auto* span = dynamic_cast<SpanReader*>(&input);
  // Taken before the buffered reader reads ahead and moves the SpanReader past bytes that belong
  // to the payload.
  const std::span<const uint8_t> all = span ? span->Remaining() : std::span<const uint8_t>();
  std::unique_ptr<BufferedReader> owned;
  BufferedReader* rr = dynamic_cast<BufferedReader*>(&input);
  if (rr == nullptr || rr->Size() < kBufSize) {
    owned = std::make_unique<BufferedReader>(input, kBufSize);
    rr = owned.get();
  }
  // Counted from the current position, since a caller's reader may already have consumed other
  // data.
  const uint64_t limit = rr->Consumed() + MaxHeaderSize;

  Parsed out;
  auto intro = ReadBoundedLine(*rr, limit);
  if (!intro) {
    if (IsLimitError(intro.error())) return Fail(intro.error());
    // An intro cut off before its LF also ends up here, as ReadLine returns no partial line.
    if (Is(intro.error(), ErrEOF)) return Fail(ParseError(Error::New("file is empty")));
    return Fail(ParseError(Errorf("failed to read intro: {}", intro.error())));
  }
  if (*intro != Intro) return Fail(ParseError(Errorf("unexpected intro: {}", Q(*intro))));

  StanzaReader sr(*rr, limit);
  for (;;) {
    auto peek = rr->Peek(footerPrefix.size());
    if (!peek) return Fail(ParseError(Errorf("failed to read header: {}", peek.error())));
    // The peek leaves the line in place for the stanza reader. Testing for the footer before the
    // count lets a header of exactly MaxStanzas through.
    if (std::string_view(reinterpret_cast<const char*>(peek->data()), peek->size()) == footerPrefix) {
      break;
    }
    if (out.header.Recipients.size() >= MaxStanzas) {
      return Fail(ParseError(Errorf("header has more than {} stanzas", MaxStanzas)));
    }
    auto s = sr.ReadStanza();
    if (!s) return Fail(Errorf("failed to parse header: {}", s.error()));
    out.header.Recipients.push_back(std::move(*s));
  }

  auto line = ReadBoundedLine(*rr, limit);
  if (!line) {
    if (IsLimitError(line.error())) return Fail(line.error());
    return Fail(Errorf("failed to read header: {}", line.error()));
  }
  auto fields = SplitFields(*line);
  if (fields.size() != 2 || fields[0] != footerPrefix) {
    return Fail(ParseError(Errorf("malformed closing line: {}", Q(*line))));
  }
  auto mac = DecodeString(fields[1]);
  // The 32 bytes take 43 characters; 42 decode cleanly to 31 bytes, and the message then shows
  // "<nil>" as the decoding error.
  if (!mac || mac->size() != 32) {
    return Fail(ParseError(Errorf("malformed closing line {}: {}", Q(*line),
                                  mac ? std::string("<nil>") : std::string(mac.error().message()))));
  }
  out.header.MAC = std::move(*mac);
  if (span) {
    out.payload = std::make_unique<SpanReader>(all.subspan(rr->Consumed()));
  } else if (owned) {
    // The read-ahead payload bytes are in this buffer, so the buffer itself becomes the payload
    // reader. It still points to `input`, which must outlive it.
    out.payload = std::move(owned);
  } else {
    out.payload = std::make_unique<BorrowedReader>(*rr);
  }
  return out;
}

}  // namespace kiv::age::internal::format
